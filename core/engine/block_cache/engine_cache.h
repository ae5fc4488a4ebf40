// The engine's side of the block cache: its directory in the device
// directory, the folder's minimum free space, and the pending ledger events.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/block_cache/block_cache.h"
#include "core/engine/engine.h"

namespace brimlo::engine::block_cache {

// The opened storages as the fetchers take them, in the same order.
std::vector<fetch::NamedStorage> named_storages(const Engine::OpenedStorages& storages);
// A job over `storages` for `folder`; `keys` and `storages` must outlive it.
CacheJob engine_job(Engine& e, const vault::FolderRecord& folder, const vault::FolderKeys& keys,
                    std::span<const fetch::NamedStorage> storages);
std::optional<std::vector<uint8_t>> cached_object(const Engine& e, std::string_view object);
bool cache_has(const Engine& e, std::string_view object);

}  // namespace brimlo::engine::block_cache
