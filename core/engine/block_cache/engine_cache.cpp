#include "core/engine/block_cache/engine_cache.h"

#include "core/engine/engine_ledger.h"
#include "core/storage.h"

namespace brimlo::engine::block_cache {

std::vector<fetch::NamedStorage> named_storages(const Engine::OpenedStorages& storages) {
  std::vector<fetch::NamedStorage> out;
  out.reserve(storages.size());
  for (const auto& [spec, storage] : storages) out.push_back({spec.name(), storage.get()});
  return out;
}

CacheJob engine_job(Engine& e, const vault::FolderRecord& folder, const vault::FolderKeys& keys,
                    std::span<const fetch::NamedStorage> storages) {
  CacheJob job{cache_dir(e.home()), keys, e.local_vault().vault_id.str(), folder.folder_id, folder.name};
  job.storages = storages;
  job.min_free = e.folder_min_free(folder.folder_id.str());
  job.add_event = [&e](ledger::Event event) { e.ledger3().legacy().push_back(std::move(event)); };
  return job;
}

std::optional<std::vector<uint8_t>> cached_object(const Engine& e, std::string_view object) {
  return cached_object(cache_dir(e.home()), object);
}

bool cache_has(const Engine& e, std::string_view object) { return cache_has(cache_dir(e.home()), object); }

}  // namespace brimlo::engine::block_cache
