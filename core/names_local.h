// Vault paths on this device: the naming rules of a folder root (does its file
// system tell names apart by case?), the folder's table of local names that
// differ from their vault paths, and the placing of a vault path under a local
// name that is stable whatever order the paths arrive in.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/env/naming_fs.h"
#include "core/error.h"
#include "core/json.h"

namespace brimlo::names {

struct LocalRules {
  // Local names follow the Windows escaping for every path; detection never sets it.
  bool windows = false;
  // Names that differ only in case are one name at this root.
  bool case_insensitive = true;

  // Found once per root per process and cached; a root that cannot be examined
  // gets the default (case-insensitive) answer, not cached. Never fails.
  static LocalRules detect(const std::filesystem::path& root);
  // The same through the given file-system calls; the warnings of the diagnostic
  // walk (a subdirectory with the other case behaviour) are appended to `warnings`.
  static LocalRules detect(const std::filesystem::path& root, env::NamingFs& fs,
                           std::vector<std::string>& warnings);

  friend bool operator==(const LocalRules&, const LocalRules&) = default;
};

// Where `LocalRules::detect(root)` sends the warnings of its diagnostic walk;
// standard error until a sink is set.
void set_warning_sink(std::function<void(const std::string&)> sink);

// True when the file system refuses to create a file at `path` (EINVAL or ENOENT).
// Creates missing parents of `path`; a file made to test the name is removed again.
bool default_probe(const std::filesystem::path& root, const std::filesystem::path& path);
bool default_probe(env::NamingFs& fs, const std::filesystem::path& path);

// (folder root, local path) -> true when the file system refuses that name.
using NameProbe = std::function<bool(const std::filesystem::path&, const std::filesystem::path&)>;

// True when vault path `a` keeps the plain name against `b`: ordered by fold form,
// then the form already in Normalization Form C first, then the raw bytes.
bool spelling_wins(std::string_view a, std::string_view b);

struct LocalPlacement {
  enum class Kind { Same, Mapped, Renamed };
  std::filesystem::path path;        // the root joined with the local path
  Kind kind = Kind::Same;
  std::optional<std::string> local;  // the local path, for Mapped and Renamed
};

// One folder's vault paths whose local path is not simply their own text, with
// the per-directory view of taken names that placing needs. Used by one thread
// at a time as part of the folder state; only `map` is stored.
class LocalNames {
 public:
  using Listing = std::unordered_map<std::string, std::string>;  // fold form -> name

  // vault path -> local path, in byte order of the vault path.
  std::map<std::string, std::string> map;

  bool empty() const { return map.empty(); }

  std::filesystem::path disk(const std::filesystem::path& root, bool windows, std::string_view vault) const;
  void forget(bool windows, std::string_view vault);
  void record(const std::string& vault, const std::string& local);
  const std::unordered_map<std::string, std::string>& rev();
  std::string owner_of(bool windows, std::string_view local);
  std::string vault_of(bool windows, std::string_view local);
  std::string vault_of_local(bool windows, std::string_view local) const;
  bool is_dir(const std::filesystem::path& root, std::string_view local) const;
  Listing& listing(const std::filesystem::path& root, const std::string& dir);

  Result<LocalPlacement> place_with(const std::filesystem::path& root, bool windows, bool case_insensitive,
                                    std::string_view vault, const NameProbe& probe);
  std::string free_name(const std::filesystem::path& root, bool windows, const std::string& dir,
                        std::string_view name, const std::optional<std::string>& owner);

  // A JSON object, vault path -> local path, members in byte order of the vault path.
  json::Value to_json() const;
  static Result<LocalNames> from_json(const json::Value& v);

 private:
  std::optional<std::unordered_map<std::string, std::string>> rev_cache_;
  std::unordered_map<std::string, Listing> listings_;
  std::unordered_set<std::string> planned_dirs_;
};

}  // namespace brimlo::names
