// A fresh directory under the system's temporary folder, removed with everything
// in it when the test ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brimlo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to the file `rel` below the directory, creating its parents.
  std::filesystem::path write(std::string_view rel, std::string_view content = {}) const;

 private:
  std::filesystem::path path_;
};

// The permission bits of a path (following links).
uint32_t file_mode(const std::filesystem::path& p);
// The names in a directory, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace brimlo::testing
