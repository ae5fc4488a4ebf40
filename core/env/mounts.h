// The file systems mounted on this machine, as the kernel lists them
// (/proc/self/mountinfo); the target asks its own mount table the same question.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brimlo::env {

struct Mount {
  std::filesystem::path mount_point;
  std::string fs_type;  // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;   // the device or share it is mounted from
};

// Every mount in the kernel's order; empty when the table cannot be read.
std::vector<Mount> mounts();
// The lines of a mountinfo text, with octal escapes ("\040") undone.
std::vector<Mount> parse_mountinfo(std::string_view text);
// The mount that holds an absolute, resolved path: the one with the longest
// mount point above it (the last listed on a tie); nullptr when none does.
const Mount* mount_of(const std::vector<Mount>& table, const std::filesystem::path& path);

}  // namespace brimlo::env
