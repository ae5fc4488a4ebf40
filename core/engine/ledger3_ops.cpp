#include "core/engine/ledger3_ops.h"

#include "core/blockmap/shared_table.h"
#include "core/env/clock.h"
#include "core/membership3/keys.h"
#include "core/record/kinds.h"
#include "core/util.h"

namespace brimlo::engine {

namespace fs = std::filesystem;
using ledger3::EventScope;
using record::KeyId;

Result<std::unique_ptr<Core3>> Core3::open(const fs::path& home, std::string_view vault_hex,
                                           std::string_view device_hex) {
  BRIMLO_TRY(bin(device_hex));
  const Id16 vault = record::parse_id16(vault_hex).value_or(Id16{});
  auto store = BRIMLO_TRY(ledger3::LedgerStore::open(home / "ledger", vault));
  return std::unique_ptr<Core3>(new Core3(std::move(store)));
}

std::optional<crypto::SecretKey> key_for3_in(const membership3::VaultKeys& vault_keys,
                                             const membership3::GrantedKeys& folder_keys, bool member_device,
                                             std::string_view key_id) {
  auto id = KeyId::parse(key_id);
  if (!id) return std::nullopt;
  if (id->type == KeyId::Type::Ledger) {
    if (member_device) return std::nullopt;
    const crypto::SecretKey* vault_key = vault_keys.get(id->n);
    if (!vault_key) return std::nullopt;
    return membership3::ledger_key(*vault_key);
  }
  if (id->type == KeyId::Type::ShareLedger) return folder_keys.symmetric(*id);
  return std::nullopt;
}

std::optional<EventScope> scope3_in(const Members3& members, const Id16& device, std::string_view key_id) {
  auto named = EventScope::of_key_id(key_id);
  if (!named) return std::nullopt;
  if (named->kind == EventScope::Kind::Vault) {
    if (members.devices.devices.contains(device)) return EventScope::vault();
    return std::nullopt;
  }
  if (!named->is_shared()) return std::nullopt;
  const Id16& folder = named->folder;
  if (members.devices.devices.contains(device)) return EventScope::shared_own(folder);
  if (!members.members.members().contains({folder, device})) return std::nullopt;
  const membership3::FolderState* state = members.folders.get(folder);
  if (!state) return std::nullopt;
  auto it = state->history.find(device);
  if (it == state->history.end() || it->second.empty()) return EventScope::shared_viewer(folder);
  for (const auto& [stamp, role] : it->second)
    if (role == membership3::Role::Owner || role == membership3::Role::Editor) return EventScope::shared_writer(folder);
  return EventScope::shared_viewer(folder);
}

std::set<std::string> announced3(const fs::path& home) {
  auto set = util::read_json_or_default<std::set<std::string>>(home / "state" / "shared3.json");
  return set.ok() ? std::move(set).value() : std::set<std::string>{};
}

Result<std::unique_ptr<LedgerOps>> LedgerOps::open(LedgerHost& host) {
  auto core = BRIMLO_TRY(Core3::open(host.home(), host.vault_hex(), host.device_hex()));
  return std::unique_ptr<LedgerOps>(new LedgerOps(host, std::move(core)));
}

Status LedgerOps::reopen_core() {
  auto fresh = BRIMLO_TRY(Core3::open(host_.home(), host_.vault_hex(), host_.device_hex()));
  // What lives only in memory goes over: the recovery key shown once, the
  // events not yet sealed, the device keys collected from ledgers, and the
  // open block-map tables (already offered to the pack readers).
  fresh->recovery_key = std::move(core_->recovery_key);
  fresh->pending = std::move(core_->pending);
  fresh->replicas = std::move(core_->replicas);
  {
    std::lock_guard lock(core_->tables_mutex);
    fresh->tables = std::move(core_->tables);
  }
  core_ = std::move(fresh);
  return {};
}

void LedgerOps::load_journals_and_alarm() {
  auto [legacy, legacy_aside] = load_deferred(host_.home());
  legacy_ = std::move(legacy);
  auto [events, aside] = load_pending3(host_.home());
  if (!events.empty() && pending3_already_sealed(events)) {
    (void)write_pending3(host_.home(), {});
  } else {
    core_->pending = std::move(events);
  }
  alarm_ = Alarm::at_open({host_.home(), core_->store, me3(), host_.member_device(), host_.removed(),
                           legacy_aside || aside});
  fenced_ = alarm_.fork.has_value();
}

Id16 LedgerOps::me3() const { return record::parse_id16(host_.device_hex()).value_or(Id16{}); }

uint64_t LedgerOps::own_head3() const { return core_->store.head(me3()).seq; }

Result<LedgerKey> LedgerOps::ledger_key3() const {
  const membership3::VaultKeys& keys = host_.vault_keys();
  const uint32_t epoch = keys.newest_epoch();
  const crypto::SecretKey* key = keys.get(epoch);
  if (!key) return Error::fmt("no vault key of epoch {} is held here", epoch);
  return LedgerKey{KeyId::ledger(epoch).text(), membership3::ledger_key(*key)};
}

Result<LedgerKey> LedgerOps::share_ledger_key(const membership3::GrantedKeys& folder_keys,
                                              const Id16& folder) const {
  const membership3::FolderKeys* keys = folder_keys.get(folder);
  if (!keys) return Error::fmt("this device holds no key of folder {}", record::hex16(folder));
  if (keys->keys.empty()) return Error("no folder epoch is held here");
  const KeyId id = KeyId::share_ledger(folder, keys->keys.rbegin()->first);
  auto key = folder_keys.symmetric(id);
  if (!key) return Error("no folder epoch is held here");
  return LedgerKey{id.text(), std::move(*key)};
}

std::optional<crypto::SecretKey> LedgerOps::key_for3(std::string_view key_id) const {
  auto id = KeyId::parse(key_id);
  if (!host_.member_device() && id && id->type == KeyId::Type::Replica) {
    const Id16 vault = record::parse_id16(host_.vault_hex()).value_or(Id16{});
    const crypto::SecretKey* epoch0 = host_.vault_keys().get(0);
    const crypto::SecretKey& base = epoch0 ? *epoch0 : host_.master_key();
    return base.derive_with_prefix(crypto::kFormat3, "replica-ledger", {std::span<const uint8_t>(vault)});
  }
  return key_for3_in(host_.vault_keys(), core_->members.granted, host_.member_device(), key_id);
}

std::optional<EventScope> LedgerOps::scope3(const Id16& device, std::string_view key_id) const {
  if (org_untrusted3(device)) return std::nullopt;
  auto named = EventScope::of_key_id(key_id);
  if (!named) return std::nullopt;
  if (named->kind == EventScope::Kind::Replica) {
    if (core_->replicas.contains(device)) return EventScope::replica();
    return std::nullopt;
  }
  return scope3_in(core_->members, device, key_id);
}

bool LedgerOps::org_untrusted3(const Id16& device) const {
  if (!host_.has_organisation()) return false;
  if (device == me3()) return false;
  const Members3& m = core_->members;
  if (m.revoked.contains(device)) return false;
  if (!m.devices.devices.contains(device)) return false;
  const std::string hex = record::hex16(device);
  if (!host_.belongs(hex)) return true;
  return host_.org_refuses(hex);
}

std::vector<Id16> LedgerOps::shared_folders() const {
  std::vector<Id16> out;
  const Members3& m = core_->members;
  for (const auto& [folder, state] : m.folders.folders)
    if (!state.keys.empty() && m.granted.get(folder)) out.push_back(folder);
  return out;
}

LedgerHealth LedgerOps::ledger_health() const {
  return engine::ledger_health({alarm_, fenced_, own_head3(), host_.unresolved_epochs(),
                                [this](uint32_t e) { return epoch_fork_detail(e); }});
}

Status LedgerOps::ensure_ledger_writable() const {
  return engine::ensure_ledger_writable({alarm_, fenced_, own_head3(), host_.unresolved_epochs(),
                                         [this](uint32_t e) { return epoch_fork_detail(e); }});
}

std::string LedgerOps::epoch_fork_detail(uint32_t epoch) const {
  std::string joined;
  for (const Id16& device : host_.epoch_writers(epoch)) {
    const std::string hex = record::hex16(device);
    if (!joined.empty()) joined += " and ";
    joined += fmt::format("{} ({})", host_.device_name(hex), hex.substr(0, 8));
  }
  return fmt::format("two devices wrote key epoch {} at once: {}", epoch, joined);
}

Result<bool> LedgerOps::ledger_lost_everywhere(bool force) {
  if (host_.member_device()) return false;
  const int64_t now = env::unix_now();
  if (!force && alarm_.lost_checked && now - alarm_.lost_checked_utc >= 0 && now - alarm_.lost_checked_utc <= 3599)
    return alarm_.no_ledger_anywhere;
  alarm_.lost_checked = true;
  alarm_.lost_checked_utc = now;
  auto view = BRIMLO_TRY(view3());
  const bool lost = view.packs.size() == 0 && host_.folders_hold_files();
  alarm_.no_ledger_anywhere = lost;
  return lost;
}

Error LedgerOps::refuse_fork(const std::string& detail) {
  ForkFile file{detail, std::max<int64_t>(0, env::unix_now())};
  (void)util::write_atomic(host_.home() / "ledger" / "fork.json", json::pretty(file.to_json()));
  alarm_.fork = detail;
  fenced_ = true;
  return Error::fmt("{}; this device signs nothing more: {}", detail, kReenrol);
}

}  // namespace brimlo::engine
