// File metadata besides content: permission bits, owner, extended attributes
// and the target of a symbolic link; which of them a folder keeps; what the
// local file system holds; observing, merging and applying them; and the safe
// creation of symbolic links (with a note left where links are refused).
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::fsmeta {

struct Owner {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::optional<std::string> user;   // absent when the id has no (UTF-8) name
  std::optional<std::string> group;

  friend bool operator==(const Owner&, const Owner&) = default;
};

struct FileMeta {
  uint8_t v = 1;                                             // above 1: carried, never applied
  std::optional<uint32_t> mode;                              // at most 0o7777
  std::optional<std::string> symlink;                        // a link's target, as stored
  std::optional<std::map<std::string, std::string>> xattrs;  // name -> standard base64
  std::optional<Owner> owner;

  friend bool operator==(const FileMeta&, const FileMeta&) = default;

  // The check applied to metadata received from another device.
  Status validate() const;

  json::Value to_json() const;
  // null reads as absent.
  static Result<std::optional<FileMeta>> from_json(const json::Value& v);
};

json::Value to_json(const Owner& o);
Result<Owner> owner_from_json(const json::Value& v);

// A folder's choice of the metadata it keeps.
struct MetaSettings {
  bool permissions = true;
  bool symlinks = true;
  bool xattrs = true;
  bool ownership = false;

  friend bool operator==(const MetaSettings&, const MetaSettings&) = default;

  json::Value to_json() const;
  static Result<MetaSettings> from_json(const json::Value& v);
  // Keys in alphabetical order, for the local HTTP API.
  json::Value api_json() const;
};

enum class ModeSupport { None, ReadOnly, Full };

// What the local file system holds.
struct Caps {
  ModeSupport mode = ModeSupport::Full;
  bool xattrs = true;
  bool owner = true;
  bool symlinks = true;

  friend bool operator==(const Caps&, const Caps&) = default;
  // Keys in alphabetical order, for the local HTTP API.
  json::Value api_json() const;
};

// Nine characters as in a long directory listing: 0o644 is "rw-r--r--".
std::string mode_text(uint32_t mode);

inline constexpr size_t kMaxXattrBytes = 65536;
inline constexpr size_t kMaxLinkTarget = 4096;

// Id -> name lookups of one run, failures cached as absent names.
struct OwnerNameCache {
  std::map<uint32_t, std::optional<std::string>> users;
  std::map<uint32_t, std::optional<std::string>> groups;
};

// Reads a file's metadata; `st` is its status taken without following links.
// Never fails: what cannot be read stays absent. `symlink` is never set here.
FileMeta observe(const std::filesystem::path& path, const struct stat& st, const Caps& caps,
                 const MetaSettings& settings, OwnerNameCache& names);
// Writes metadata onto a file; returns the problems ("permissions: {}",
// "extended attributes: {}"). Owner changes fail silently.
std::vector<std::string> apply(const std::filesystem::path& path, const FileMeta& meta, const Caps& caps,
                               const MetaSettings& settings);
// What the folder should record now: observed values replace recorded ones only
// where they changed since the previous scan (`seen`).
std::optional<FileMeta> combine(const FileMeta& observed, const std::optional<FileMeta>& seen,
                                const std::optional<FileMeta>& recorded, const Caps& caps);

// The synced attributes of a file, base64 values; absent when listing fails or
// they hold more than 65536 bytes.
std::optional<std::map<std::string, std::string>> read_xattrs(const std::filesystem::path& path);
// False for attributes that belong to one machine (security labels, quarantine, signatures).
bool xattr_synced(std::string_view name);

namespace sys {
Result<std::vector<std::string>> list(const std::filesystem::path& path);
Result<std::vector<uint8_t>> get(const std::filesystem::path& path, std::string_view name);
}  // namespace sys

// Adds the write bits to a read-only regular file about to be replaced; failures ignored.
void make_replaceable(const std::filesystem::path& path);

// Creates a symbolic link at `path` through a temporary link and a rename.
// false: the link exists; true: links are refused here and a link note was written.
Result<bool> write_link(const std::filesystem::path& path, std::string_view target);
// The target when `path` is a link whose target is UTF-8 of 1 to 4096 bytes.
std::optional<std::string> read_link(const std::filesystem::path& path);
// 64 hex digits: keyed BLAKE3 of "brimlo-symlink", a zero byte and the target.
std::string link_hash(const std::array<uint8_t, 32>& key, std::string_view target);
// The link note beside a would-be link: ".brimlo-link" appended to its name.
std::filesystem::path note_path(const std::filesystem::path& path);
// Refuses when a directory on the way to `rel` below `root` is a symbolic link.
Status check_no_link_above(const std::filesystem::path& root, std::string_view rel);
// As above, and also when `rel` itself is a symbolic link.
Status check_no_link(const std::filesystem::path& root, std::string_view rel);

}  // namespace brimlo::fsmeta
