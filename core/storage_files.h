// File helpers shared by the storages that keep objects as files (a local
// directory, the disks of a pool).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/storage.h"

namespace brimlo::storage {

// Appends up to `want` bytes from `offset` (pread, retried when interrupted),
// stopping at the end of the file; the system's error, bare.
Status read_at(int fd, uint64_t offset, uint64_t want, Bytes& out);

// Calls `each` for every regular file below `dir` (links not followed; unreadable
// entries and names beginning with "." skipped; keys that are not UTF-8 skipped)
// with its key "{base}/{relative path}" and its path.
void walk_files(const std::filesystem::path& dir, const std::string& base,
                const std::function<void(std::string key, const std::filesystem::path& path)>& each);

}  // namespace brimlo::storage
