// Choosing, by hand, which device's record of a doubly written key epoch this
// device follows (`brimlo device resolve-epoch <epoch> --keep <device>`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/engine/membership_epochs.h"

namespace brimlo::engine::membership {

// What the choice asks about the writers of the epoch.
struct ForkDevices {
  std::function<std::string(const Id&)> name;  // the display name
  std::function<bool(const Id&)> trusted;      // may be followed
};

// Names a writer of the epoch by exact id, exact name, or an id prefix of 8
// characters or more; keeps it and writes `epoch-fork.json`. On any refusal
// `forks` is unchanged.
Status resolve_fork(const std::filesystem::path& home, EpochForks& forks, uint32_t epoch, std::string_view device,
                    const ForkDevices& devices);

}  // namespace brimlo::engine::membership
