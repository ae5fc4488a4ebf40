// Membership session runs: every membership change and refresh made on this
// device reads the membership over the metadata storages and this device's
// copy, acts, lets the session write records (to the storages that answer,
// the mirror and the outbox), then adopts and acts on what it learned.
#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/engine/members3.h"
#include "core/engine/members3_tee.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/membership3/member_view.h"
#include "core/membership3/session.h"
#include "core/util.h"

namespace brimlo {

namespace {

constexpr std::string_view kLog = "brimlo::engine::members3";
constexpr std::string_view kUnreachable = "no storage could be reached to read the membership";
constexpr std::string_view kMemberFile = "member3.json";

membership3::VaultKeys copy_keys(const std::map<uint32_t, crypto::SecretKey>& keys) {
  membership3::VaultKeys out;
  for (const auto& [epoch, key] : keys) out.insert(epoch, key.clone());
  return out;
}

}  // namespace

Result<membership3::Membership> Engine::open_session(const record::Id16& vault, std::vector<Storage*> sources) const {
  std::map<uint32_t, record::Id16> kept;
  for (const auto& [epoch, device] : vault_epochs_.forks.kept)
    if (auto id = record::parse_id16(device.str())) kept.emplace(epoch, *id);
  const SecretBytes signing_bytes = keys_.signing.to_bytes();
  const SecretBytes kem_bytes = vault_epochs_.kem->to_bytes();
  auto signing = std::make_shared<const crypto::SigningKey>(BRIMLO_TRY(crypto::SigningKey::from_bytes(signing_bytes.span())));
  auto kem = std::make_shared<const kem::DecapsKey>(BRIMLO_TRY(kem::DecapsKey::from_bytes(kem_bytes.span())));
  // No organisation manifest is kept on this device yet: no administrators to name.
  return membership3::Membership::open_with_admins(vault, std::move(sources), std::move(signing), std::move(kem),
                                                   copy_keys(vault_epochs_.keys), std::move(kept), std::nullopt);
}

std::optional<std::pair<record::Id16, record::Id16>> Engine::member_state(const std::filesystem::path& home) {
  auto v = util::read_json<json::Value>(home / kMemberFile);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  auto field = [&](const char* name) -> std::optional<record::Id16> {
    auto it = v->find(name);
    if (it == v->end() || !it->is_string()) return std::nullopt;
    auto id = record::parse_id16(it->get<std::string>());
    return id ? std::optional<record::Id16>(*id) : std::nullopt;
  };
  auto folder = field("folder");
  auto anchor = field("anchor");
  if (!folder || !anchor) return std::nullopt;
  return std::make_pair(*folder, *anchor);
}

Result<bool> Engine::run_session(const SessionAct& act, SessionOptions options) {
  if (options.refuse_member_device && local_vault_.member)
    return Error("this device is a member of a shared folder only; it has no folder membership of its own");
  auto opened = BRIMLO_TRY(metadata_storages(false));
  const size_t n = opened.size();
  const bool left_out = member_storages_left_out(n);
  if (n == 0 && !left_out) return false;
  const record::Id16 vault = BRIMLO_TRY(engine::bin(local_vault_.vault_id.str()));
  auto mirror = BRIMLO_TRY(records_mirror());
  auto outbox = BRIMLO_TRY(records_outbox());
  std::vector<std::unique_ptr<engine::members3::Tee>> tees;
  std::vector<Storage*> sources;
  for (auto& [spec, storage] : opened) {
    tees.push_back(std::make_unique<engine::members3::Tee>(*storage, *mirror));
    sources.push_back(tees.back().get());
  }
  std::vector<Storage*> writes = sources;
  sources.push_back(mirror.get());

  auto folder_keys = BRIMLO_TRY(keyring_keys());
  auto journal = load_pending_keys();
  if (!journal.ok()) {
    log::warn(kLog, "the keys of unfinished epochs could not be read: {}", journal.error().full());
    journal = std::vector<engine::membership::PendingKey>{};
  }
  if (!vault_epochs_.kem) return Error("this device has no KEM key (K8); it cannot take part in format-3 folders");
  auto session = BRIMLO_TRY(open_session(vault, sources));

  std::optional<Error> down = engine::members3::all_down(tees);
  // Only storages that failed to answer are skipped in a run: as unreachable as a network failure.
  if (!down && n == 0) down = Error("every storage is down or resting in this run", ErrorKind::StorageDown);
  if (down) {
    if (!options.offline_from_mirror) return std::move(*down).context(std::string(kUnreachable));
    log::warn(kLog, "no storage could be reached ({}); working from this device's copy…", down->full());
  }

  session.write_targets = writes;
  session.local_stores = membership3::LocalStores{mirror.get(), outbox.get(), left_out};
  session.pending_hook = [this](const membership3::PendingKey& entry, bool add) {
    return update_pending_keys(entry, add);
  };
  session.clock_high = std::max(session.clock_high, clock_.next);
  for (auto& keys : folder_keys)
    if (!session.granted.get(keys.folder)) session.add_recovered(std::move(keys));

  const record::Id16 me = session.device_id;
  Status outcome;
  if (!session.own_revocation && !session.removed.contains(me) && session.unresolved_vault_forks().empty() &&
      !journal->empty()) {
    auto finished = session.resume_pending(*journal);
    if (!finished.ok()) {
      log::warn(kLog, "an unfinished key epoch was not completed yet: {}", finished.error().full());
    } else {
      for (const auto& entry : *finished)
        if (auto removed = update_pending_keys(entry, false); !removed.ok())
          log::warn(kLog, "a finished epoch stays listed as pending: {}", removed.error().full());
    }
  }
  if (session.own_revocation || session.removed.contains(me)) {
    outcome = Error("this device was removed from the vault");
  } else if (auto forks = session.unresolved_vault_forks(); !forks.empty()) {
    outcome = Error::fmt("two devices wrote key epoch {} at once; keep one first "
                         "(`brimlo device resolve-epoch {} --keep <device>`)",
                         forks.front(), forks.front());
  } else if (options.enrol_unlisted && !session.devices.devices.contains(me)) {
    outcome = session.enrol_with(local_vault_.device_name, std::nullopt);
    if (outcome.ok()) outcome = act(session);
  } else {
    outcome = act(session);
  }

  const uint64_t clock = session.clock_high;
  membership3::VaultKeys keys = std::move(session.vault_keys);
  engine::Members3 snapshot = engine::Members3::of(std::move(session));
  const auto own = snapshot.own_revocation;
  const auto writers = snapshot.epoch_writers;
  BRIMLO_TRY(adopt_members(std::move(snapshot), std::move(keys)));
  BRIMLO_TRY(observe_clock(clock));
  BRIMLO_TRY(after_members(own, writers));
  BRIMLO_TRY(std::move(outcome));
  return true;
}

Status Engine::refresh_members() {
  if (local_vault_.member) {
    auto opened = BRIMLO_TRY(metadata_storages(false));
    if (opened.empty()) return {};
    auto mirror = BRIMLO_TRY(records_mirror());
    std::vector<std::unique_ptr<engine::members3::Tee>> tees;
    std::vector<Storage*> sources;
    for (auto& [spec, storage] : opened) {
      tees.push_back(std::make_unique<engine::members3::Tee>(*storage, *mirror));
      sources.push_back(tees.back().get());
    }
    const auto state = member_state(home_);
    if (!state) return {};
    const record::Id16 vault = BRIMLO_TRY(engine::bin(local_vault_.vault_id.str()));
    const record::Id16 device = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));
    if (!vault_epochs_.kem) return Error("this member device has no KEM key (K8)");
    auto view =
        BRIMLO_TRY(membership3::MemberView::read(sources, vault, device, *vault_epochs_.kem, state->first, state->second));
    if (auto down = engine::members3::all_down(tees)) return std::move(*down).context(std::string(kUnreachable));
    return adopt_member_view(std::move(view));
  }

  if (auto flushed = flush_records3(); !flushed.ok()) {
    log::warn(kLog, "membership changes not uploaded: {}", flushed.error().full());
  } else if (flushed->waiting != 0) {
    log::info(kLog, "{} membership changes still wait for a storage", flushed->waiting);
  }
  // Reading what is missing only reports it; the act itself never fails.
  auto look = [](membership3::Membership& m) -> Status {
    if (auto missing = m.missing_escrows(); !missing.ok())
      log::debug(kLog, "recovery copies not read: {}", missing.error().full());
    return {};
  };
  BRIMLO_TRY(run_session(look));
  if (!org_state_ || removal_) return {};
  // Inside an organisation every device it does not refuse gets the vault key.
  auto grant = [](membership3::Membership& m) -> Status {
    BRIMLO_TRY(m.grant_missing_vault_keys());
    return {};
  };
  BRIMLO_TRY(run_session(grant));
  return {};
}

Status Engine::adopt_member_view(membership3::MemberView view) {
  engine::Members3 m;
  m.devices = std::move(view.devices);
  m.folders = std::move(view.folders);
  m.granted = std::move(view.granted);
  m.members = std::move(view.members);
  m.refused = std::move(view.refused);
  m.settle_cutoffs();
  for (const auto& [device, cut] : view.cutoffs) m.cutoffs[device] = cut;
  return adopt_members(std::move(m), membership3::VaultKeys{});
}

Status Engine::load_members3_local() {
  std::error_code ec;
  if (!std::filesystem::is_directory(home_ / "state" / "records3", ec)) return {};
  const record::Id16 vault = BRIMLO_TRY(engine::bin(local_vault_.vault_id.str()));
  auto mirror = BRIMLO_TRY(records_mirror());
  std::vector<Storage*> sources{mirror.get()};
  if (local_vault_.member) {
    const auto state = member_state(home_);
    if (!state) return {};
    const record::Id16 device = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));
    if (!vault_epochs_.kem) return Error("this member device has no KEM key (K8)");
    return adopt_member_view(BRIMLO_TRY(
        membership3::MemberView::read(sources, vault, device, *vault_epochs_.kem, state->first, state->second)));
  }
  if (!vault_epochs_.kem) return {};
  auto session = BRIMLO_TRY(open_session(vault, sources));
  membership3::VaultKeys keys = std::move(session.vault_keys);
  return adopt_members(engine::Members3::of(std::move(session)), std::move(keys));
}

}  // namespace brimlo
