// Small questions about the configured storages.
#pragma once

#include <string_view>
#include <variant>

#include "core/storage_spec.h"
#include "core/vault/config.h"

namespace brimlo::engine {

// The first configured storage of that name, or null.
inline const StorageSpec* configured_storage(const vault::Config& config, std::string_view name) {
  for (const StorageSpec& s : config.storages)
    if (s.name() == name) return &s;
  return nullptr;
}

// A local directory that carries packs to other devices.
inline bool is_carrier(const StorageSpec& spec) {
  const auto* dir = std::get_if<StorageSpec::LocalDir>(&spec.v);
  return dir && dir->carrier;
}

}  // namespace brimlo::engine
