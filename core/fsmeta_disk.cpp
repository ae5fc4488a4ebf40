// Observing file metadata on disk, merging it with what the folder recorded,
// and applying recorded metadata back onto files.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/base64.h"
#include "core/env/xattr.h"
#include "core/fsmeta.h"
#include "core/names.h"

namespace brimlo::fsmeta {
namespace {

constexpr size_t kUserBuffer = 4096;
constexpr size_t kGroupBuffer = 16384;

std::optional<std::string> utf8_name(const char* name) {
  if (!name) return std::nullopt;
  std::string s(name);
  if (!names::is_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> user_name(uint32_t uid) {
  std::vector<char> buf(kUserBuffer, 0);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return utf8_name(found->pw_name);
}

std::optional<std::string> group_name(uint32_t gid) {
  std::vector<char> buf(kGroupBuffer, 0);
  struct group gr {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return utf8_name(found->gr_name);
}

std::optional<uid_t> user_id(const std::optional<std::string>& name) {
  if (!name || name->find('\0') != std::string::npos) return std::nullopt;
  std::vector<char> buf(kUserBuffer, 0);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwnam_r(name->c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return found->pw_uid;
}

std::optional<gid_t> group_id(const std::optional<std::string>& name) {
  if (!name || name->find('\0') != std::string::npos) return std::nullopt;
  std::vector<char> buf(kGroupBuffer, 0);
  struct group gr {};
  struct group* found = nullptr;
  if (::getgrnam_r(name->c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return found->gr_gid;
}

Status check_path(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return Error("NUL in path");
  return {};
}

Status check_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return Error("NUL in name");
  return {};
}

// The synced attributes on disk with their raw values; unreadable values left out.
Result<std::map<std::string, std::vector<uint8_t>>> synced_on_disk(const std::filesystem::path& path) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (std::string& name : BRIMLO_TRY(sys::list(path))) {
    if (!xattr_synced(name)) continue;
    if (auto value = sys::get(path, name); value.ok()) out[std::move(name)] = std::move(*value);
  }
  return out;
}

Status apply_xattrs(const std::filesystem::path& path, const std::map<std::string, std::string>& recorded) {
  auto disk = BRIMLO_TRY(synced_on_disk(path));
  env::XattrCalls& calls = env::xattr_calls();
  for (const auto& [name, value] : disk) {
    if (recorded.contains(name)) continue;
    BRIMLO_TRY(check_name(name));
    if (int rc = calls.remove(path.c_str(), name.c_str())) return Error::os(-rc);
  }
  for (const auto& [name, value] : recorded) {
    if (!xattr_synced(name)) continue;
    auto bytes = base64::decode(value);
    if (!bytes) continue;
    if (auto it = disk.find(name); it != disk.end() && it->second == *bytes) continue;
    BRIMLO_TRY(check_name(name));
    if (int rc = calls.set(path.c_str(), name.c_str(), bytes->data(), bytes->size())) return Error::os(-rc);
  }
  return {};
}

}  // namespace

bool xattr_synced(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kExact = {
      "com.apple.macl",          "com.apple.decmpfs",         "com.apple.rootless",
      "com.apple.quarantine",    "com.apple.provenance",      "com.apple.lastuseddate#PS",
      "com.apple.system.Security", "com.apple.cs.CodeDirectory", "com.apple.cs.CodeSignature",
      "com.apple.cs.CodeRequirements"};
  static constexpr std::array<std::string_view, 4> kPrefixes = {"security.", "system.", "trusted.",
                                                                "com.apple.system."};
  if (std::find(kExact.begin(), kExact.end(), name) != kExact.end()) return false;
  for (auto p : kPrefixes)
    if (name.starts_with(p)) return false;
  return true;
}

namespace sys {

Result<std::vector<std::string>> list(const std::filesystem::path& path) {
  BRIMLO_TRY(check_path(path));
  env::XattrCalls& calls = env::xattr_calls();
  ssize_t size = calls.list(path.c_str(), nullptr, 0);
  if (size < 0) return Error::os(static_cast<int>(-size));
  std::vector<std::string> out;
  if (size == 0) return out;
  std::vector<char> buf(static_cast<size_t>(size), 0);
  ssize_t got = calls.list(path.c_str(), buf.data(), buf.size());
  if (got < 0) return Error::os(static_cast<int>(-got));
  std::string_view all(buf.data(), std::min(buf.size(), static_cast<size_t>(got)));
  while (!all.empty()) {
    size_t zero = all.find('\0');
    std::string_view piece = all.substr(0, zero);
    if (!piece.empty() && names::is_utf8(piece)) out.emplace_back(piece);
    if (zero == std::string_view::npos) break;
    all.remove_prefix(zero + 1);
  }
  return out;
}

Result<std::vector<uint8_t>> get(const std::filesystem::path& path, std::string_view name) {
  BRIMLO_TRY(check_path(path));
  BRIMLO_TRY(check_name(name));
  std::string n(name);
  env::XattrCalls& calls = env::xattr_calls();
  ssize_t size = calls.get(path.c_str(), n.c_str(), nullptr, 0);
  if (size < 0) return Error::os(static_cast<int>(-size));
  std::vector<uint8_t> out;
  if (size == 0) return out;
  out.assign(static_cast<size_t>(size), 0);
  ssize_t got = calls.get(path.c_str(), n.c_str(), out.data(), out.size());
  if (got < 0) return Error::os(static_cast<int>(-got));
  out.resize(std::min(out.size(), static_cast<size_t>(got)));
  return out;
}

}  // namespace sys

std::optional<std::map<std::string, std::string>> read_xattrs(const std::filesystem::path& path) {
  auto names = sys::list(path);
  if (!names.ok()) return std::nullopt;
  std::map<std::string, std::string> out;
  size_t total = 0;
  for (const std::string& name : *names) {
    if (!xattr_synced(name)) continue;
    auto value = sys::get(path, name);
    if (!value.ok()) continue;
    total += name.size() + value->size();
    if (total > kMaxXattrBytes) return std::nullopt;  // all or nothing, never a partial set
    out[name] = base64::encode(*value);
  }
  return out;
}

FileMeta observe(const std::filesystem::path& path, const struct stat& st, const Caps& caps,
                 const MetaSettings& settings, OwnerNameCache& names) {
  FileMeta m;
  bool link = S_ISLNK(st.st_mode);
  if (settings.permissions && !link && caps.mode != ModeSupport::None) {
    uint32_t bits = static_cast<uint32_t>(st.st_mode);
    m.mode = caps.mode == ModeSupport::Full ? bits & 0777 : (bits & 0222) ? 0666 : 0444;
  }
  if (settings.xattrs && caps.xattrs && !link) m.xattrs = read_xattrs(path);
  if (settings.ownership && caps.owner) {
    Owner o{static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid), std::nullopt, std::nullopt};
    auto u = names.users.find(o.uid);
    if (u == names.users.end()) u = names.users.emplace(o.uid, user_name(o.uid)).first;
    auto g = names.groups.find(o.gid);
    if (g == names.groups.end()) g = names.groups.emplace(o.gid, group_name(o.gid)).first;
    o.user = u->second;
    o.group = g->second;
    m.owner = std::move(o);
  }
  return m;
}

std::vector<std::string> apply(const std::filesystem::path& path, const FileMeta& meta, const Caps& caps,
                               const MetaSettings& settings) {
  std::vector<std::string> problems;
  if (meta.v > 1) return problems;
  struct stat st {};
  bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);

  if (settings.permissions && meta.mode && !link && caps.mode != ModeSupport::None) {
    Status done = check_path(path);
    if (done.ok() && caps.mode == ModeSupport::Full) {
      if (::chmod(path.c_str(), *meta.mode & 0777) != 0) done = Error::os(errno);
    } else if (done.ok()) {
      struct stat cur {};
      if (::stat(path.c_str(), &cur) != 0) {
        done = Error::os(errno);
      } else {
        bool want_write = (*meta.mode & 0222) != 0, has_write = (cur.st_mode & 0222) != 0;
        mode_t bits = cur.st_mode & 07777;
        if (want_write != has_write && ::chmod(path.c_str(), want_write ? bits | 0222 : bits & ~mode_t{0222}) != 0)
          done = Error::os(errno);
      }
    }
    if (!done.ok()) problems.push_back("permissions: " + done.error().full());
  }

  if (settings.xattrs && caps.xattrs && meta.xattrs && !link) {
    if (Status s = apply_xattrs(path, *meta.xattrs); !s.ok())
      problems.push_back("extended attributes: " + s.error().full());
  }

  if (settings.ownership && caps.owner && meta.owner) {
    const Owner& o = *meta.owner;
    std::optional<uid_t> uid = user_id(o.user);
    std::optional<gid_t> gid = group_id(o.group);
    if (::geteuid() == 0) {
      (void)::lchown(path.c_str(), uid.value_or(o.uid), gid.value_or(o.gid));
    } else if (uid && gid && *uid == o.uid && *gid == o.gid) {
      (void)::lchown(path.c_str(), *uid, *gid);
    }
  }
  return problems;
}

std::optional<FileMeta> combine(const FileMeta& observed, const std::optional<FileMeta>& seen,
                                const std::optional<FileMeta>& recorded, const Caps& caps) {
  if (recorded && recorded->v > 1) return recorded;
  FileMeta out = recorded ? *recorded : FileMeta{};
  out.v = 1;
  out.symlink.reset();
  FileMeta none;
  const FileMeta& before = seen ? *seen : none;

  if (observed.mode && observed.mode != before.mode) {
    if (caps.mode == ModeSupport::ReadOnly) {
      bool read_only = (*observed.mode & 0222) == 0;
      if (out.mode) {
        if (read_only)
          *out.mode &= ~uint32_t{0222};
        else if ((*out.mode & 0222) == 0)
          *out.mode |= 0200;
      } else if (read_only) {
        out.mode = 0444;
      }
    } else {
      out.mode = observed.mode;
    }
  }
  if (observed.xattrs && observed.xattrs != before.xattrs) out.xattrs = observed.xattrs;
  if (observed.owner && observed.owner != before.owner) out.owner = observed.owner;
  if (!out.mode && !out.xattrs && !out.owner) return std::nullopt;
  return out;
}

}  // namespace brimlo::fsmeta
