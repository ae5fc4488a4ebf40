// The deletion guard: mass deletions (an unmounted disk, a wrong move, a broken
// device) are held for the user's decision instead of spreading, and the
// folder is paused meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/folder_safety.h"
#include "core/engine/folder_state.h"
#include "core/vault/folder_mount.h"

namespace brimlo::engine {

// Whether `deletions` among `live` files trip the guard.
bool guard_trips(const vault::DeletionGuard& guard, uint64_t deletions, uint64_t live);

// The hold of deletions found on this device, none when the guard lets them go.
std::optional<HeldDeletions> local_hold(const vault::DeletionGuard& guard, const FolderState& state,
                                        const std::vector<std::string>& paths, int64_t now);

// The pause of held deletions; `device_name` names the device a remote hold comes from.
folder_safety::FolderPaused held_pause(std::string_view folder_name, const std::filesystem::path& dir,
                                       const HeldDeletions& held, std::string_view device_name);

// A short form of held deletions for status views.
struct HeldSummary {
  std::string origin;                 // "local" or "remote"
  std::optional<std::string> device;  // remote: the device's name
  uint64_t files = 0;
  uint64_t of_files = 0;
  int64_t detected_utc = 0;
  std::vector<std::string> sample;  // the first 10 held paths

  json::Value to_json() const;
};
HeldSummary summarize_held(const HeldDeletions& held, std::optional<std::string> device_name);

// One pending change in a report.
struct ChangeEntry {
  std::string path;
  ChangeKind kind = ChangeKind::Added;
  json::Value to_json() const;
};

// The safety report of one folder.
struct FolderChanges {
  std::string folder;
  vault::FolderMode mode = vault::FolderMode::Normal;
  vault::DeletionGuard deletion_guard;
  std::optional<folder_safety::FolderPaused> paused;
  std::optional<HeldSummary> held;
  std::vector<std::string> held_paths;
  std::vector<ChangeEntry> local_changes;
  std::vector<ChangeEntry> remote_not_applied;

  json::Value to_json() const;
};

}  // namespace brimlo::engine
