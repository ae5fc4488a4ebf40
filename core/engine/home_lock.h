// The home lock: processes that open the same device directory (the command
// line, the background service, the web page) take turns at changing it. An
// exclusive step holds the lock on `state/home.lock` and raises the generation
// in `state/home.gen`, so that another engine learns it must re-read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/env/files.h"
#include "core/error.h"

namespace brimlo::engine {

inline constexpr std::string_view kHomeLockFile = "state/home.lock";
inline constexpr std::string_view kHomeGenFile = "state/home.gen";

class HomeLock {
 public:
  // Creates `state` when missing (its error bare) and opens the lock file
  // without locking it ("open {}").
  static Result<HomeLock> open(const std::filesystem::path& home);
  // Opens and holds the lock, waiting (with one info line) while another
  // process holds it.
  static Result<HomeLock> take(const std::filesystem::path& home);
  // Holds the lock only when it is free; none while another process holds it.
  static Result<std::optional<HomeLock>> try_take(const std::filesystem::path& home);

  const std::filesystem::path& path() const { return path_; }

 private:
  HomeLock(env::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  env::UniqueFd fd_;  // holding it open is holding the lock
  std::filesystem::path path_;
};

namespace home_lock {

// The generation in `state/home.gen`; 0 when absent, unreadable or not a number.
uint64_t read_generation(const std::filesystem::path& home);
// Writes the generation atomically while `state` is a directory: true when
// written, false when a step removed `state`.
Result<bool> write_generation(const std::filesystem::path& home, uint64_t generation);

}  // namespace home_lock
}  // namespace brimlo::engine
