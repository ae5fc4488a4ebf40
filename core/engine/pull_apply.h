// The last stage of a pull: one remote version of one file (a regular file,
// a symbolic link or a deletion) written into the folder on this device and
// recorded in the folder's state. A local file that changed since it was last
// indexed is never overwritten or removed: the remote version then waits in
// `pending_remote`. A folder kept encrypted here gets the file's blocks in
// the block cache instead of a plain file.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/engine/fetch/fetch.h"
#include "core/engine/folder_state.h"
#include "core/engine/local_place.h"
#include "core/engine/pull_report.h"
#include "core/error.h"
#include "core/manifest.h"

namespace brimlo::vault {
class FolderKeys;
}

namespace brimlo::engine::pull {

// One folder being pulled: what every application of a remote version needs.
struct FolderRun {
  Engine& e;
  const vault::FolderRecord& folder;
  const vault::FolderKeys& keys;
  std::filesystem::path root;
  std::span<const fetch::NamedStorage> storages;
  fetch::FetchStats& stats;
  names::LocalRules rules;

  const vault::FolderMount* mount() const { return e.folder_mount(folder.folder_id.str()); }
  bool encrypted() const { return mount() && mount()->encrypted; }
  bool selective() const { return mount() && mount()->selective; }
};

// Applies `remote` beside local edits; with an aside, the local file is moved
// to its conflict path just before the new content takes its place. Per-file
// problems go to the report (and `pending_remote`) and answer success.
Status apply_remote_aside(const FolderRun& run, FolderState& state, manifest::FileState remote, PullReport& report,
                          Aside* aside);
// Downloads `file` to `target`, replacing only what still matches `index`
// (nothing when none); with an aside, the file there is moved away first.
Status download_to_guarded(const FolderRun& run, const std::filesystem::path& target,
                           const manifest::FileState& file, const LocalIndexEntry* index, Aside* aside,
                           PullReport& report);
// Registers the local version moved to `aside_path` as a new file of this
// device under the conflict path.
Status record_conflict_copy(const FolderRun& run, FolderState& state, const std::string& conflict_path,
                            const manifest::FileState& local, const std::filesystem::path& aside_path,
                            PullReport& report);
// Applies the version's recorded metadata to a written file; what the file carries now.
std::optional<fsmeta::FileMeta> settle_meta(const FolderRun& run, const std::filesystem::path& local,
                                            const manifest::FileState& version, std::vector<std::string>& problems);
// Keeps a remote version this device does not apply; false when one covering it was kept already.
bool hold_back(FolderState& state, const manifest::FileState& remote);
// Drops the folder's record of a local change of `path`; a local addition or
// edit moves into the device's trash and leaves the local index.
Status drop_local_change(const FolderRun& run, FolderState& state, const std::string& path);
// Moves a local file into `home/trash/<folder id>` under a new name; that name.
Result<std::string> move_to_trash(const Engine& e, const Id& folder, const std::filesystem::path& local);

}  // namespace brimlo::engine::pull
