// What a push leaves on a local-directory storage, checked from the outside,
// and file contents that make blocks fill packs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace brimlo::testing {

// Bytes that do not compress, the same for the same seed.
std::string noise(size_t n, uint8_t seed);
// Every object under `packs/` of a local storage is a pack of a size class,
// stored under its own hash (test failures otherwise); the number of packs.
size_t check_packs(const std::filesystem::path& storage);
// The regular files below `dir` (relative path to content), without the folder marker.
std::map<std::string, std::string> tree_of(const std::filesystem::path& dir);

}  // namespace brimlo::testing
