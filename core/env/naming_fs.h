// The file-system calls by which the naming rules of a folder root are found:
// a seam so that tests reach the branches a local disk cannot produce (a
// case-insensitive volume, a name refused with EINVAL, an unreadable entry).
// Every call answers 0 or the errno of the failure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brimlo::env {

struct EntryStatus {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool is_dir = false;
};

class NamingFs {
 public:
  virtual ~NamingFs() = default;
  // Status without following a final symbolic link.
  virtual int lstat(const std::filesystem::path& p, EntryStatus& out) = 0;
  // Status following links.
  virtual int stat(const std::filesystem::path& p, EntryStatus& out) = 0;
  // The names in a directory, "." and ".." left out; entries that cannot be read are skipped.
  virtual int list(const std::filesystem::path& dir, std::vector<std::string>& names) = 0;
  // Creates the file, or empties it when it exists.
  virtual int write_empty(const std::filesystem::path& p) = 0;
  // Creates a new file, failing with EEXIST when one exists, and closes it again.
  virtual int create_new(const std::filesystem::path& p, mode_t mode) = 0;
  // Creates the directory and every missing one above it.
  virtual int create_dirs(const std::filesystem::path& dir, mode_t mode) = 0;
  virtual int remove(const std::filesystem::path& p) = 0;
};

// The operating system's own calls.
NamingFs& real_naming_fs();

}  // namespace brimlo::env
