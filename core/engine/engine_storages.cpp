// Storages opened on demand from their settings, wrapped in one fixed stack
// and kept while their settings stay the same.
#include <set>
#include <variant>

#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/engine/health_storage.h"
#include "core/engine/records3_io.h"
#include "core/pack_context.h"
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
  {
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

// Pools hold no records: they are left out before they are opened.
Result<Engine::OpenedStorages> Engine::metadata_storages(bool include_cold) {
  return open_configured(include_cold, false);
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

}  // namespace brimlo
