// Small services every subsystem shares: files written whole and atomically,
// the program's temporary names, private directories, JSON state files, and a
// few path, time and size helpers.
//
// State files hold one record as pretty JSON (two-space indentation, no final
// newline). Records convert with `json::Value to_json() const` and
// `static Result<T> from_json(const json::Value&)`; sets of text, signed 64-bit
// numbers and bare JSON values are read and written as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/env/files.h"
#include "core/error.h"

namespace brimlo::json {
using Value = nlohmann::ordered_json;
}  // namespace brimlo::json

namespace brimlo::util {

// ---- Atomic files ----------------------------------------------------------

// Replaces the file at `path` with `bytes`: a temporary file beside it (mode
// 0600), fully synced, renamed over the target, then the directory synced.
// Missing parent directories are created. A reader sees the old or the new
// content, never a mixture; a failure leaves the old file and no temporary file.
Status write_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes);
Status write_atomic(const std::filesystem::path& path, std::string_view text);

// `dir`/.{name}.tmp-{16 hex digits}, a fresh random number on every call.
std::filesystem::path temp_name(const std::filesystem::path& dir, std::string_view name);
// 16 lower-case hex digits from 8 bytes of the system's random source.
std::string random_suffix();

// A new private file (mode 0600, write-only) beside `target`, named
// ".brimlo-{tag}-{pid}-{16 hex digits}", for content streamed into place by the
// caller. Gives up after 16 names that exist. Errors are the system's, bare.
struct TempFile {
  std::filesystem::path path;
  env::UniqueFd file;
};
Result<TempFile> temp_beside(const std::filesystem::path& target, std::string_view tag);

// The permission bits a file created with mode 0666 gets under this process's
// creation mask: measured once with a probe file, 0644 when that fails.
uint32_t default_file_mode();
// The measuring itself, in `dir` (tests use it directly).
uint32_t probe_file_mode(const std::filesystem::path& dir);
// Gives a finished file `mode & 0777`, or `default_file_mode()`; failures ignored.
void set_final_mode(int fd, std::optional<uint32_t> mode);

// Deletes a temporary file when dropped, unless its owner took the path back.
class RemoveOnDrop {
 public:
  explicit RemoveOnDrop(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemoveOnDrop();
  RemoveOnDrop(const RemoveOnDrop&) = delete;
  RemoveOnDrop& operator=(const RemoveOnDrop&) = delete;

  // Disarms the guard (the file has been moved into place).
  std::optional<std::filesystem::path> take() { return std::exchange(path_, std::nullopt); }
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  std::optional<std::filesystem::path> path_;
};

// Makes sure a directory of private content exists and is closed to group and
// others: created with mode 0700, or narrowed to 0700 (with a warning) when
// group or other users have any access.
Status private_dir(const std::filesystem::path& path);
// The device directory and its `state` (created), then `trash` and `exports`
// when they exist.
Status private_home(const std::filesystem::path& home);

// ---- Paths, times and sizes -----------------------------------------------

// The "/"-joined form in which manifests name a relative path of plain names
// ("a/./b" and "a//b/" give "a/b"); none for a root, "..", a name that is not
// UTF-8, or no name at all.
std::optional<std::string> manifest_path(const std::filesystem::path& path);
// Refuses an object key that some supported file system cannot store under the
// same name: the vault path rules, then control characters, backslash and ':',
// then names that Windows does not allow.
Status check_portable_rel_path(std::string_view key);
// The program's own temporary files inside a user's folder:
// ".brimlo-scrub-{16 hex}" and ".brimlo-{tmp|upload|import}-{digits}-{16 hex}".
bool is_folder_temp_name(std::string_view name);

// Whole seconds since 1970-01-01 UTC on the clock in force; 0 before 1970.
int64_t now_utc();
struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};
// The proleptic Gregorian date of a day number (days since 1970-01-01).
CivilDate civil_from_days(int64_t days);
// "YYYY-MM-DD" in UTC.
std::string format_date(int64_t secs);
// "999 B", "1.5 MB", ... decimal units up to TB, one decimal.
std::string human_bytes(uint64_t n);

// ---- JSON state files ------------------------------------------------------

namespace detail {
// Parses the whole file, then hands the value to `convert`; any failure there is
// reported as "parse {path}".
Status read_json_value(const std::filesystem::path& path, Status (*convert)(const json::Value&, void*), void* out);
Status write_json_value(const std::filesystem::path& path, const json::Value& value);
// Whether the path's metadata can be read (following links).
bool exists_for_default(const std::filesystem::path& path);
}  // namespace detail

template <typename T>
Status write_json(const std::filesystem::path& path, const T& value) {
  return detail::write_json_value(path, value.to_json());
}
Status write_json(const std::filesystem::path& path, const json::Value& value);
Status write_json(const std::filesystem::path& path, const std::set<std::string>& value);
Status write_json(const std::filesystem::path& path, int64_t value);

template <typename T>
Result<T> read_json(const std::filesystem::path& path) {
  std::optional<T> out;
  BRIMLO_TRY(detail::read_json_value(
      path,
      [](const json::Value& v, void* o) -> Status {
        auto r = T::from_json(v);
        if (!r.ok()) return std::move(r).error();
        static_cast<std::optional<T>*>(o)->emplace(std::move(r).value());
        return {};
      },
      &out));
  return std::move(*out);
}
template <>
Result<json::Value> read_json<json::Value>(const std::filesystem::path& path);
template <>
Result<std::set<std::string>> read_json<std::set<std::string>>(const std::filesystem::path& path);
template <>
Result<int64_t> read_json<int64_t>(const std::filesystem::path& path);

// As `read_json`, but a path whose metadata cannot be read (absent, or in a
// directory that may not be searched) gives `T{}`. A file that is there and
// empty or malformed is an error, never the default.
template <typename T>
Result<T> read_json_or_default(const std::filesystem::path& path) {
  if (!detail::exists_for_default(path)) return T{};
  return read_json<T>(path);
}

}  // namespace brimlo::util
