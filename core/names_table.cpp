// The local name table: vault paths whose local path is not their own text.
#include "core/names.h"
#include "core/names_local.h"

namespace brimlo::names {
namespace {

constexpr std::string_view kPlaceholderSuffix = ".brimlo-placeholder";

// Splits a local path at its last "/" into directory ("" for the root) and name.
std::pair<std::string_view, std::string_view> split_last(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), p};
  return {p.substr(0, slash), p.substr(slash + 1)};
}

std::string natural_local(bool windows, std::string_view vault) {
  return windows ? windows_encode_path(vault).str() : std::string(vault);
}

}  // namespace

std::filesystem::path LocalNames::disk(const std::filesystem::path& root, bool windows,
                                       std::string_view vault) const {
  if (auto it = map.find(std::string(vault)); it != map.end()) return join(root, it->second);
  if (windows) return join(root, windows_encode_path(vault));
  return join(root, vault);
}

void LocalNames::forget(bool windows, std::string_view vault) {
  std::string key(vault);
  std::string local;
  if (auto it = map.find(key); it != map.end()) {
    local = it->second;
    map.erase(it);
    if (rev_cache_) rev_cache_->erase(local);
  } else {
    local = natural_local(windows, vault);
  }
  if (listings_.empty()) return;
  auto [dir, name] = split_last(local);
  auto l = listings_.find(std::string(dir));
  if (l == listings_.end()) return;
  auto m = l->second.find(fold(name));
  // Another file that folds alike keeps its member.
  if (m != l->second.end() && m->second == name) l->second.erase(m);
}

void LocalNames::record(const std::string& vault, const std::string& local) {
  auto [it, inserted] = map.try_emplace(vault, local);
  if (!inserted) {
    if (rev_cache_) rev_cache_->erase(it->second);
    it->second = local;
  }
  if (rev_cache_) (*rev_cache_)[local] = vault;
}

const std::unordered_map<std::string, std::string>& LocalNames::rev() {
  if (!rev_cache_) {
    rev_cache_.emplace();
    for (const auto& [v, l] : map) (*rev_cache_)[l] = v;
  }
  return *rev_cache_;
}

std::string LocalNames::owner_of(bool windows, std::string_view local) {
  const auto& r = rev();
  if (auto it = r.find(std::string(local)); it != r.end()) return it->second;
  return windows ? windows_decode_path(local).str() : std::string(local);
}

std::string LocalNames::vault_of(bool windows, std::string_view local) {
  const auto& r = rev();
  if (auto it = r.find(std::string(local)); it != r.end()) return it->second;
  std::string v = windows ? windows_decode_path(local).str() : std::string(local);
  if (v != local) {
    // The decoded name already belongs to another local file.
    if (auto it = map.find(v); it != map.end() && it->second != local) v = std::string(local);
  }
  if (!check_vault_path(v).ok()) v = std::string(local);
  if (natural_local(windows, v) == local) return v;
  record(v, std::string(local));
  return v;
}

std::string LocalNames::vault_of_local(bool windows, std::string_view local) const {
  if (rev_cache_ && !rev_cache_->empty()) {
    if (auto it = rev_cache_->find(std::string(local)); it != rev_cache_->end()) return it->second;
  } else {
    for (const auto& [v, l] : map)
      if (l == local) return v;
  }
  return windows ? windows_decode_path(local).str() : std::string(local);
}

bool LocalNames::is_dir(const std::filesystem::path& root, std::string_view local) const {
  if (planned_dirs_.contains(std::string(local))) return true;
  env::EntryStatus st;
  return env::real_naming_fs().stat(join(root, local), st) == 0 && st.is_dir;
}

LocalNames::Listing& LocalNames::listing(const std::filesystem::path& root, const std::string& dir) {
  if (auto it = listings_.find(dir); it != listings_.end()) return it->second;
  Listing l;
  std::vector<std::string> names;
  (void)env::real_naming_fs().list(join(root, dir), names);
  for (std::string& name : names) {
    if (!is_utf8(name)) continue;
    // A placeholder stands for the file it replaces.
    if (name.size() > kPlaceholderSuffix.size() && name.ends_with(kPlaceholderSuffix))
      name.resize(name.size() - kPlaceholderSuffix.size());
    l[fold(name)] = name;
  }
  for (const auto& [v, local] : map) {
    auto [d, name] = split_last(local);
    if (d == dir) l.try_emplace(fold(name), std::string(name));
  }
  return listings_.emplace(dir, std::move(l)).first->second;
}

json::Value LocalNames::to_json() const {
  json::Value out = json::Value::object();
  for (const auto& [v, l] : map) out[v] = l;
  return out;
}

Result<LocalNames> LocalNames::from_json(const json::Value& v) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  LocalNames out;
  for (const auto& [vault, value] : json::members(v)) {
    std::string local;
    BRIMLO_TRY(json::read_into(*value, local));
    out.map[std::string(vault)] = std::move(local);
  }
  return out;
}

}  // namespace brimlo::names
