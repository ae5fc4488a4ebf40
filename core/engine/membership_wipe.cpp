#include "core/engine/membership_wipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "core/env/files.h"
#include "core/json.h"
#include "core/names.h"
#include "core/util.h"

namespace brimlo::engine::membership {

namespace {

namespace fs = std::filesystem;

using Fd = env::UniqueFd;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Fd open_dir_at(int at, const char* name) { return Fd(::openat(at, name, kDirFlags)); }

std::optional<fs::path> real(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

// `inner` is `outer` or lies below it, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Opens a real (link-free) absolute path one component at a time, refusing links.
Fd open_real_dir(const fs::path& real_path) {
  Fd dir(::open("/", kDirFlags));
  for (const auto& part : real_path.relative_path()) {
    if (!dir.valid()) return dir;
    if (part.empty()) continue;
    dir = open_dir_at(dir.get(), part.c_str());
  }
  return dir;
}

// Removes everything inside the open directory, deepest first, never following links.
void empty_dir(int dir) {
  const int listing = ::dup(dir);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd child = open_dir_at(dir, name.c_str());
      if (child.valid()) empty_dir(child.get());
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dir, name.c_str(), 0);
    }
  }
}

// Removes one recorded file below the folder; a link on the way stops it.
void remove_recorded(int folder, const std::string& name) {
  if (!names::check_vault_path(name).ok()) return;
  std::vector<std::string> parts;
  for (const auto& p : fs::path(name)) parts.push_back(p.string());
  if (parts.empty()) return;
  Fd dir(::dup(folder));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    dir = open_dir_at(dir.get(), parts[i].c_str());
    if (!dir.valid()) return;
  }
  struct stat st {};
  const char* last = parts.back().c_str();
  if (::fstatat(dir.get(), last, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return;
  ::unlinkat(dir.get(), last, 0);
}

}  // namespace

bool may_wipe_tree(const fs::path& folder, const fs::path& device_dir, const std::optional<fs::path>& user_home) {
  if (!folder.is_absolute() || !folder.has_relative_path()) return false;
  const auto root = real(folder);
  if (!root || root->relative_path().empty()) return false;  // a file-system root
  if (user_home) {
    if (auto home = real(*user_home); !home || within(*home, *root)) return false;
  }
  if (auto dev = real(device_dir); !dev || within(*dev, *root)) return false;
  return true;
}

void wipe_folder(const WipeFolder& folder, const fs::path& device_dir, const std::optional<fs::path>& user_home) {
  const auto root = real(folder.path);
  if (!root) return;
  Fd dir = open_real_dir(*root);
  if (!dir.valid()) return;
  if (may_wipe_tree(folder.path, device_dir, user_home)) {
    empty_dir(dir.get());
    return;
  }
  for (const auto& name : folder.recorded) remove_recorded(dir.get(), name);
}

std::vector<std::string> recorded_names(const fs::path& state_file) {
  auto state = util::read_json<json::Value>(state_file);
  if (!state.ok() || !state->is_object()) return {};
  std::map<std::string, std::string> local;
  if (auto it = state->find("local_names"); it != state->end() && it->is_object())
    for (const auto& [path, name] : it->items())
      if (name.is_string()) local[path] = name.get<std::string>();
  std::vector<std::string> out;
  for (const char* key : {"files", "pending_remote"}) {
    auto it = state->find(key);
    if (it == state->end() || !it->is_object()) continue;
    for (const auto& [path, entry] : it->items()) {
      auto named = local.find(path);
      out.push_back(named == local.end() ? path : named->second);
    }
  }
  return out;
}

}  // namespace brimlo::engine::membership
