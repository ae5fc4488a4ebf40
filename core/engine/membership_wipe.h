// Deleting an attached folder's files when a signed revocation orders this
// device wiped. Nothing here follows a symbolic link: the folder is reached
// through its real path and every step below it is taken relative to an open
// directory with links refused, so a link planted inside a folder (or a
// recorded name that walks out of it) never leads the deletion elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimlo::engine::membership {

struct WipeFolder {
  std::filesystem::path path;       // where the folder is attached
  std::vector<std::string> recorded;  // local names of the files the folder state lists
};

// Whether the whole tree below `folder` may go: an absolute path with a
// parent, that is not the user's home, an ancestor of it or of the device
// directory, compared by real paths.
bool may_wipe_tree(const std::filesystem::path& folder, const std::filesystem::path& device_dir,
                   const std::optional<std::filesystem::path>& user_home);

// Empties the folder: the whole tree when `may_wipe_tree` allows it (the
// folder's own directory stays), else only the recorded files that are vault
// paths. Every failure is passed over.
void wipe_folder(const WipeFolder& folder, const std::filesystem::path& device_dir,
                 const std::optional<std::filesystem::path>& user_home);

// The recorded local names of `state/<folder id>.json`: the paths of `files`
// and `pending_remote`, each replaced by its `local_names` entry when it has
// one. An unreadable state records nothing.
std::vector<std::string> recorded_names(const std::filesystem::path& state_file);

}  // namespace brimlo::engine::membership
