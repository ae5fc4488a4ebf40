// Minimum free space and the low-space guard that writers ask before they put
// bytes on a disk. A refusal is an error of kind `ErrorKind::LowSpace` whose
// text names the place and what is paused; the place is also kept in a
// process-wide list of short places until a write there passes again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo {

// A minimum free space: a share of the disk in hundredths of a percent (0 to
// 5000) or a number of bytes.
class MinFree {
 public:
  struct Percent {
    uint32_t hundredths = 0;
    friend bool operator==(const Percent&, const Percent&) = default;
  };
  struct Bytes {
    uint64_t bytes = 0;
    friend bool operator==(const Bytes&, const Bytes&) = default;
  };

  MinFree() : v_(Percent{}) {}  // 0 %
  static MinFree percent(uint32_t hundredths) { return MinFree(Percent{hundredths}); }
  static MinFree bytes(uint64_t n) { return MinFree(Bytes{n}); }
  // User and configuration text: "5%", "2,5 %", "10GB", "1.5GiB", "10000000000".
  static Result<MinFree> parse(std::string_view text);

  // The stored text form: "5%", "2.5%", "10000000000".
  std::string setting() const;
  // The form used in messages: "5 %", "10.0 GB".
  std::string describe() const;
  // The limit in bytes on a file system of `total` bytes.
  uint64_t limit(uint64_t total) const;

  // Always the setting text, as a JSON string.
  json::Value to_json() const;
  // A string read with `parse`, or a whole number of bytes.
  static Result<MinFree> from_json(const json::Value& v);

  const std::variant<Percent, Bytes>& value() const { return v_; }
  friend bool operator==(const MinFree&, const MinFree&) = default;

 private:
  explicit MinFree(std::variant<Percent, Bytes> v) : v_(v) {}
  std::variant<Percent, Bytes> v_;
};

// For `json::Fields` (found by argument-dependent lookup).
Status read_into(const json::Value& v, MinFree& out);

namespace freespace {

// A place whose free space is guarded.
struct Place {
  std::string key;    // identity in the list of short places
  std::string label;  // how messages name it
  std::string stops;  // what a shortage pauses, as a plural noun

  // "storage:{}", "storage {}", "uploads".
  static Place storage(std::string_view name);
  // "folder:{}", "folder {}", "downloads".
  static Place folder(std::string_view name);
};

// One refusal.
struct LowSpace {
  Place place;
  std::filesystem::path path;  // as the caller gave it
  uint64_t free = 0;
  uint64_t total = 0;
  std::string min_free;  // the minimum's setting text
  uint64_t limit = 0;
  uint64_t needed = 0;
  std::string text;

  static LowSpace make(Place place, std::filesystem::path path, uint64_t free, uint64_t total, const MinFree& min,
                       uint64_t needed);
};

// Fails with the place's `LowSpace` text when writing `needed` bytes at `path`
// (measured at its nearest existing ancestor) would leave less than `min` free;
// records the place as short then, and clears it when the check passes. A path
// that cannot be measured passes.
Status check(const Place& place, const std::filesystem::path& path, const MinFree& min, uint64_t needed);

// Drops the place from the list of short places: the next check judges it afresh.
void forget(const Place& place);

// Copies of the short places, in key order.
std::vector<LowSpace> short_places();

// A byte count in decimal units: "999 B", "1.0 kB", "1000.0 TB".
std::string human_bytes(uint64_t n);

}  // namespace freespace
}  // namespace brimlo
