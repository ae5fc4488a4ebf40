// The notice that another device removed this one from the vault, and the
// gate that nearly every syncing or writing operation passes first. The
// notice lives in `removed.json`, and after a wipe in `wiped.json`, so that a
// removed device keeps saying so across restarts and resets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::engine::membership {

inline constexpr std::string_view kRemovedFile = "removed.json";
inline constexpr std::string_view kWipedFile = "wiped.json";

struct Removal {
  std::string by;        // the removing device's id
  std::string by_name;   // its name when the notice was written
  uint64_t issued_utc = 0;
  bool wipe = false;
  uint64_t noticed_utc = 0;

  json::Value to_json() const;
  static Result<Removal> from_json(const json::Value& v);
  friend bool operator==(const Removal&, const Removal&) = default;
};

// The error of an operation refused on a removed device.
struct DeviceRemoved {
  std::string by_name;
  uint64_t issued_utc = 0;
  bool wipe = false;

  std::string text() const;
  std::string debug() const;
  Error error() const;
};

// `removed.json` with the strict reader; any failure is no notice.
std::optional<Removal> read_removed(const std::filesystem::path& home);
// `wiped.json`, else `removed.json`, else none; needs no open engine.
std::optional<Removal> removal_notice(const std::filesystem::path& home);

}  // namespace brimlo::engine::membership
