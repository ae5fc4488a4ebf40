// Where a vault path lives on this device's disk, and the small file-system
// steps that applying remote changes shares: placeholders for files not kept
// here in plain form, the aside that moves a losing local file to its
// conflict path, and the checks against the local index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/folder_state.h"
#include "core/error.h"
#include "core/names_local.h"

namespace brimlo::engine {

// The local path with ".brimlo-placeholder" appended.
std::filesystem::path placeholder_path(const std::filesystem::path& local);
// One compact JSON line telling the size and time of the file not kept here,
// written atomically; a parent directory that is a symbolic link is refused.
Status write_placeholder(const std::filesystem::path& local, uint64_t size, int64_t mtime_ns);

// The naming rules of `root`: the given ones, else detected.
names::LocalRules rules_at(const std::optional<names::LocalRules>& rules, const std::filesystem::path& root);
// The local path of a vault path, recording nothing.
std::filesystem::path disk_of(const names::LocalRules& rules, const std::filesystem::path& root,
                              const FolderState& state, std::string_view vault);
// Chooses and records the local name of a vault path; a name newly chosen
// because of a clash is listed in `renamed` as "{} -> {}".
Result<std::filesystem::path> place(const names::LocalRules& rules, const std::filesystem::path& root,
                                    FolderState& state, std::string_view vault, std::vector<std::string>* renamed);
// Refuses a vault path whose local name passes under a symbolic link inside the folder.
Status check_no_link_above(const names::LocalRules& rules, const std::filesystem::path& root,
                           const names::LocalNames& local_names, std::string_view vault);

// True when the path's own metadata can be read (a dangling link is present).
bool present(const std::filesystem::path& path);
// Nothing there; or what is there has the entry's time and size (0 for a link).
bool disk_matches_index(const std::filesystem::path& path, const std::optional<LocalIndexEntry>& entry);
// Removes the empty directories above `path` up to, never including, `root`.
void remove_empty_parents(const std::filesystem::path& root, const std::filesystem::path& path);

// The local file that makes room for a remote version in a conflict.
struct Aside {
  std::filesystem::path file_path;
  std::filesystem::path aside_path;
  bool moved = false;

  // Moves the file to its conflict path; a missing file is no error and moves nothing.
  Status move_away();
  // Moves it back after a failed write; errors are ignored.
  void put_back();
};

}  // namespace brimlo::engine
