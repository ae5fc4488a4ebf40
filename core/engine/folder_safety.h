// The folder marker: a small file in an attached folder's directory naming the
// folder, so that an unmounted disk (an empty directory) is not read as a
// folder whose files were all deleted; and the pause that a folder whose
// marker is wrong, or whose deletions are held, travels as through errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/ids.h"
#include "core/json.h"

namespace brimlo::names {
class LocalNames;
struct LocalRules;
}  // namespace brimlo::names

namespace brimlo::engine::folder_safety {

inline constexpr std::string_view kMarkerFile = ".brimlo-folder";
inline constexpr std::string_view kPlaceholderSuffix = ".brimlo-placeholder";

// Writes `.brimlo-folder` into `dir` atomically, naming the folder.
// Errors carry "writing the folder marker in {}".
Status write_marker_for(const std::filesystem::path& dir, const Id& folder, std::string_view name);

struct MarkerRead {
  enum class Kind : uint8_t { Absent, Unreadable, Found };
  Kind kind = Kind::Absent;
  std::string folder_id;  // Found
};
// Never fails: every problem is a kind.
MarkerRead read_marker(const std::filesystem::path& dir);
// Rewrites a marker that names `old_id` for `new_id`, keeping its name; anything else is left alone.
void rekey_marker(const std::filesystem::path& dir, const Id& old_id, const Id& new_id);

// The judgement of a folder's directory.
struct MarkerVerdict {
  enum class Kind : uint8_t { Matches, WriteMarker, Missing, Foreign };
  Kind kind = Kind::Matches;
  std::string other;  // Foreign: the id the marker names, empty when unreadable
};

// The marker's verdict on `dir` for folder `folder`. `flag` says whether a
// matching marker was once seen here; `state` is the folder state's live paths
// and local names, or none when the state cannot be read.
struct KnownFiles {
  std::vector<std::string> live;  // vault paths not marked deleted
  const names::LocalNames* local_names = nullptr;
};
MarkerVerdict judge(const Id& folder, const std::filesystem::path& dir, bool flag,
                    const std::optional<KnownFiles>& known);
// Whether the local file of a vault path, or its placeholder, exists below `dir`.
bool present_on_disk(const std::filesystem::path& dir, const names::LocalNames& local_names,
                     const names::LocalRules& rules, std::string_view vault_path);

// The first `n` characters of `text`, never cutting one (a short id in a message).
std::string first_chars(std::string_view text, size_t n);

enum class PauseKind : uint8_t { MarkerMissing, MarkerOther, DeletionsHeld };
// "marker-missing", "marker-other", "deletions-held".
std::string_view to_text(PauseKind kind);

struct FolderPaused {
  std::string folder;
  PauseKind kind = PauseKind::MarkerMissing;
  std::string message;
  std::filesystem::path path;

  friend bool operator==(const FolderPaused&, const FolderPaused&) = default;
  // A directory that is not UTF-8 is shown with replacement characters.
  json::Value to_json() const;
};

// The pause of a Missing or Foreign verdict.
FolderPaused marker_pause(std::string_view folder_name, const std::filesystem::path& dir, const MarkerVerdict& verdict);
// The pause as an error whose message is the pause's message.
Error paused(FolderPaused pause);
// The first pause in the error's chain, outermost first.
std::optional<FolderPaused> paused_error(const Error& error);

}  // namespace brimlo::engine::folder_safety
