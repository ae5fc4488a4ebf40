// Storages opened on demand from their settings, wrapped in one fixed stack
// and kept while their settings stay the same.
#include <map>
#include <set>
#include <variant>

#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/engine/health_storage.h"
#include "core/blockmap/shared_table.h"
#include "core/blockmap/table.h"
#include "core/engine/logged.h"
#include "core/engine/records3_io.h"
#include "core/log.h"
#include "core/pack_context.h"
#include "core/pool.h"
#include "core/pack_store.h"
#include "core/storage_wrappers.h"
#include "core/vault/secrets.h"

namespace brimlo {
namespace {

constexpr uint64_t kColdPackTarget = 268'435'456;
constexpr uint64_t kPackTarget = 67'108'864;

bool is_pool(const StorageSpec& spec) { return std::holds_alternative<StorageSpec::Pool>(spec.v); }

std::string_view backend_label(const StorageSpec& spec) {
  return std::visit(
      [](const auto& s) -> std::string_view {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, StorageSpec::LocalDir>) return "local";
        if constexpr (std::is_same_v<T, StorageSpec::S3>) return "s3";
        if constexpr (std::is_same_v<T, StorageSpec::Rclone>) return "rclone";
        return "pool";
      },
      spec.v);
}

}  // namespace

Result<std::unique_ptr<Storage>> Engine::open_spec_fresh(const StorageSpec& spec) {
  std::unique_ptr<Storage> backend;
  if (is_pool(spec)) {
    backend = BRIMLO_TRY(open_pool(spec));
  } else {
    auto secrets = BRIMLO_TRY(vault::SecretStore::load(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id));
    std::optional<bool> hint;
    if (auto it = config_.conditional_writes.find(spec.name()); it != config_.conditional_writes.end())
      hint = it->second;
    StorageSpec::SecretLookup lookup = [&secrets](std::string_view ref) -> std::optional<SecretString> {
      auto it = secrets.secrets.find(std::string(ref));
      if (it == secrets.secrets.end()) return std::nullopt;
      return SecretString(std::string(it->second.view()));
    };
    backend = BRIMLO_TRY(spec.open_with_options(lookup, hint));
  }
  ensure_tables();
  uint64_t target = spec.is_cold() ? kColdPackTarget : kPackTarget;
  std::shared_ptr<Storage> shared_backend = std::move(backend);
  auto state = pack_context_->store_state(shared_backend->name());
  auto packed = std::make_unique<PackStore>(shared_backend, pack_context_, std::move(state), target);
  auto logged = std::make_unique<LoggedStorage>(std::move(packed), backend_label(spec));
  return std::unique_ptr<Storage>(std::make_unique<engine::HealthStorage>(std::move(logged), health_));
}

Result<std::unique_ptr<Storage>> Engine::open_spec(const StorageSpec& spec) {
  if (is_pool(spec)) return open_spec_fresh(spec);
  std::lock_guard lock(storage_cache_->mu);
  auto& entries = storage_cache_->entries;
  if (auto it = entries.find(spec.name()); it != entries.end() && it->second.first == spec)
    return std::unique_ptr<Storage>(std::make_unique<SharedStorage>(it->second.second));
  std::shared_ptr<Storage> opened = BRIMLO_TRY(open_spec_fresh(spec));
  entries.insert_or_assign(spec.name(), std::make_pair(spec, opened));
  return std::unique_ptr<Storage>(std::make_unique<SharedStorage>(std::move(opened)));
}

Result<std::unique_ptr<Storage>> Engine::open_storage(std::string_view name) {
  for (const auto& spec : config_.storages)
    if (spec.name() == name) return open_spec(spec);
  return Error::fmt("unknown storage {}", name);
}

Result<Engine::OpenedStorages> Engine::open_storages(bool include_cold) { return open_configured(include_cold, true); }

// Pools hold no records, and a drained storage is being given up: both are
// left out before they are opened.
Result<Engine::OpenedStorages> Engine::metadata_storages(bool include_cold) {
  const std::set<std::string> drained = drained_storages();
  OpenedStorages out = BRIMLO_TRY(open_configured(include_cold, false));
  std::erase_if(out, [&](const auto& entry) { return drained.contains(entry.first.name()); });
  return out;
}

std::set<std::string> Engine::drained_storages() const {
  std::set<std::string> out;
  for (const auto& [name, entry] : config_.storage_settings)
    if (entry.settings.drain && entry.settings.drain->phase == DrainPhase::Drained) out.insert(name);
  return out;
}

void Engine::finish_storages() {
  // An enclosing operation that defers its ledger commits finishes them itself.
  if (ledger_->ops->cycle()) return;
  std::map<std::string, bool> answers;
  {
    std::lock_guard lock(storage_cache_->mu);
    for (const auto& [name, entry] : storage_cache_->entries)
      if (const std::optional<bool> answer = entry.second->conditional_writes()) answers.emplace(name, *answer);
  }
  forget_storages();
  // Kept in one exclusive step, over what other processes saved meanwhile.
  auto keep = [&answers](std::map<std::string, bool>& kept) {
    bool changed = false;
    for (const auto& [name, answer] : answers) {
      auto [it, added] = kept.try_emplace(name, answer);
      changed = changed || added || it->second != answer;
      it->second = answer;
    }
    return changed;
  };
  std::map<std::string, bool> probe = config_.conditional_writes;
  if (keep(probe)) {
    Status saved = exclusive([&](Engine& e) -> Status {
      if (!keep(e.config_.conditional_writes)) return {};
      return e.config_.save(e.home_);
    });
    if (!saved.ok()) log::warn(engine::kLogTarget, "storage answers not kept: {}", saved.error().full());
  }
  health_.clear_dead();
}

Result<std::shared_ptr<blockmap::SharedTable>> Engine::table3(const record::Id16& folder) {
  engine::Core3& core = ledger_->ops->core();
  std::lock_guard lock(core.tables_mutex);
  if (auto it = core.tables.find(folder); it != core.tables.end()) return it->second;
  auto table = BRIMLO_TRY(blockmap::MapTable::open(blockmap::table_path(home_ / "state", folder), folder));
  auto shared = std::make_shared<blockmap::SharedTable>(std::move(table));
  pack_context_->add_place_source(shared);
  core.tables.insert_or_assign(folder, shared);
  return shared;
}

void Engine::ensure_tables() {
  for (const auto& [id, record] : keyring_.folders) {
    if (record.removed_utc > 0 || (record.key_hex.empty() && record.epoch_keys.empty())) continue;
    auto folder = record::parse_id16(id.str());
    if (!folder) continue;
    if (auto table = table3(*folder); !table.ok())
      log::warn(engine::kLogTarget, {log::kv("folder", id.str())}, "block map table not opened: {}",
                table.error().full());
  }
}

Result<Engine::OpenedStorages> Engine::open_configured(bool include_cold, bool pools) {
  OpenedStorages out;
  for (const auto& spec : config_.storages) {
    if (is_pool(spec) ? !pools : !include_cold && spec.is_cold()) continue;
    if (health_.dead(spec.name())) continue;  // skipped for this run
    out.emplace_back(spec, BRIMLO_TRY(open_spec(spec)));
  }
  return out;
}

void Engine::forget_storages() {
  std::lock_guard lock(storage_cache_->mu);
  storage_cache_->entries.clear();
}

std::vector<engine::StorageHealth> Engine::storage_health() const {
  std::vector<std::string> names;
  for (const auto& spec : config_.storages) names.push_back(spec.name());
  return health_.report(names);
}

Result<uint64_t> Engine::highest_seq3(const OpenedStorages& storages, const record::StreamRef& stream) const {
  const auto vault = BRIMLO_TRY(engine::bin(local_vault_.vault_id.str()));
  return engine::records3_io::highest_seq3(health_, storages, vault, stream);
}

Result<bool> Engine::put_record_parts3(const OpenedStorages& storages, bool include_cold,
                                       const record::StreamRef& stream, uint64_t seq,
                                       std::span<const record::NamedPart> parts) const {
  const std::set<std::string> drained = drained_storages();
  const engine::ConfiguredStorages configured{config_.storages, drained};
  return engine::records3_io::put_record_parts3(health_, configured, storages, include_cold, stream, seq, parts);
}

std::vector<std::string> Engine::down_storages_left_out(const OpenedStorages& storages, bool include_cold) const {
  const std::set<std::string> drained = drained_storages();
  const engine::ConfiguredStorages configured{config_.storages, drained};
  return engine::records3_io::down_storages_left_out(health_, configured, storages, include_cold);
}

}  // namespace brimlo
