#include "core/media.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <map>
#include <mutex>

#include "core/env/files.h"
#include "core/env/mounts.h"

namespace brimlo::media {
namespace {

std::mutex g_mu;
std::map<dev_t, Media> g_cache;

// The kernel's word on a block device: /sys/dev/block/M:m/queue/rotational, or
// that of the whole disk when the device is a partition.
Media ask_device(dev_t dev) {
  std::string base = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  for (const char* rel : {"/queue/rotational", "/../queue/rotational"}) {
    auto text = env::read_file(base + rel);
    if (!text.ok() || text->empty()) continue;
    if ((*text)[0] == '0') return Media::SolidState;
    if ((*text)[0] == '1') return Media::Rotational;
  }
  return Media::Unknown;
}

}  // namespace

bool is_network_fs(std::string_view t) {
  static constexpr std::array<std::string_view, 12> kNet{"nfs",   "nfs4",   "ftp",     "cifs",    "smbfs", "smb3",
                                                         "afpfs", "webdav", "davfs",   "fusefs",  "fuse",  "sshfs"};
  for (auto n : kNet)
    if (t == n) return true;
  return t.starts_with("fuse.") || t == "macfuse" || t == "osxfuse" || t == "osxfusefs";
}

bool is_virtual_fs(std::string_view t) {
  static constexpr std::array<std::string_view, 6> kVirtual{"devfs", "autofs", "devtmpfs",
                                                            "proc",  "sysfs",  "cgroup2"};
  for (auto n : kVirtual)
    if (t == n) return true;
  return false;
}

Media storage_media(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  std::filesystem::path resolved;
  for (;;) {
    resolved = std::filesystem::canonical(p, ec);
    if (!ec) break;
    if (!p.has_relative_path()) return Media::Unknown;
    p = p.parent_path();
  }
  auto table = env::mounts();
  if (const env::Mount* m = env::mount_of(table, resolved)) {
    if (is_network_fs(m->fs_type)) return Media::Network;
    if (is_virtual_fs(m->fs_type)) return Media::Unknown;
  }
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return Media::Unknown;
  {
    std::lock_guard lock(g_mu);
    if (auto it = g_cache.find(st.st_dev); it != g_cache.end()) return it->second;
  }
  Media answer = ask_device(st.st_dev);
  std::lock_guard lock(g_mu);
  g_cache[st.st_dev] = answer;
  return answer;
}

}  // namespace brimlo::media
