// `Engine::list_files` and `Engine::locate_path`: the vault's view of a
// folder against the files on this device's disk.
#include "core/engine/file_list.h"

#include <system_error>

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/engine/reports.h"
#include "core/names_local.h"
#include "core/thumbs.h"

namespace brimlo {

namespace engine {

bool absolute_link(std::string_view target) {
  if (target.starts_with('/') || target.starts_with('\\')) return true;
  return target.size() >= 2 && target[1] == ':' &&
         ((target[0] >= 'a' && target[0] <= 'z') || (target[0] >= 'A' && target[0] <= 'Z'));
}

json::Value FileEntry::to_json() const {
  json::Value v = json::Value::object();
  v["path"] = path;
  v["size"] = size;
  v["state"] = state;
  v["pinned"] = pinned;
  v["content_hash"] = content_hash;
  v["selective"] = selective;
  v["disk"] = disk;
  v["media"] = media;
  v["modified_utc"] = modified_utc;
  v["last_accessed_utc"] = last_accessed_utc ? json::Value(*last_accessed_utc) : json::Value(nullptr);
  if (!meta) return v;
  if (meta->mode) {
    v["mode"] = *meta->mode;
    v["mode_text"] = fsmeta::mode_text(*meta->mode);
  }
  if (meta->symlink) {
    v["symlink"] = *meta->symlink;
    if (absolute_link(*meta->symlink)) v["symlink_absolute"] = true;
  }
  if (meta->owner) {
    const fsmeta::Owner& o = *meta->owner;
    v["owner"] = fmt::format("{}:{}", o.user.value_or(std::to_string(o.uid)), o.group.value_or(std::to_string(o.gid)));
  }
  if (meta->xattrs && !meta->xattrs->empty()) {
    json::Value names = json::Value::array();
    for (const auto& [name, value] : *meta->xattrs) names.push_back(name);
    v["xattrs"] = std::move(names);
  }
  return v;
}

}  // namespace engine

namespace {

bool something_at(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

std::filesystem::path with_suffix(std::filesystem::path p, std::string_view suffix) {
  p += std::string(suffix);
  return p;
}

// Canonical when it can be resolved, else as given.
std::filesystem::path canonical_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

Result<std::vector<engine::FileEntry>> engine::list_files(Engine& e, std::string_view folder) {
  auto [record, root] = BRIMLO_TRY(e.resolve_folder(folder));
  const auto state = BRIMLO_TRY(e.load_state<engine::FolderState>(record.folder_id));
  const vault::FolderMount* mount = e.folder_mount(record.folder_id.str());
  const bool selective = mount && mount->selective;
  const bool encrypted = mount && mount->encrypted;
  const names::LocalRules rules = names::LocalRules::detect(root);
  std::vector<engine::FileEntry> out;
  for (const auto& [path, file] : state.files) {
    if (file.deleted) continue;
    engine::FileEntry row;
    const std::filesystem::path disk = state.local_names.disk(root, rules.windows, path);
    if (encrypted) {
      row.state = state.local_index.contains(path)      ? "local"
                : state.pending_remote.contains(path) ? "missing"
                                                      : "placeholder";
    } else if (something_at(disk)) {
      row.state = "local";
    } else if (file.meta && file.meta->symlink && something_at(with_suffix(disk, ".brimlo-link"))) {
      row.state = "local";
    } else {
      row.state = something_at(with_suffix(disk, ".brimlo-placeholder")) ? "placeholder" : "missing";
    }
    row.path = path;
    row.size = file.size;
    row.content_hash = file.content_hash;
    row.modified_utc = file.mtime / 1'000'000'000;
    row.pinned = state.pinned.contains(path);
    row.selective = selective;
    row.disk = disk.string();
    row.media = thumbs::is_image(path) || thumbs::is_video(path);
    if (auto it = state.accessed.find(path); it != state.accessed.end()) row.last_accessed_utc = it->second;
    row.meta = file.meta;
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::pair<std::string, std::string>> engine::locate_path(const Engine& e, std::string_view given) {
  std::string text(given);
  constexpr std::string_view kPlaceholder = ".brimlo-placeholder";
  if (text.ends_with(kPlaceholder)) text.resize(text.size() - kPlaceholder.size());
  const std::filesystem::path path(text);
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return Error::fmt("{} is not a file", given);
  const std::filesystem::path full = canonical_or_same(path.parent_path().empty() ? "." : path.parent_path()) / name;
  for (const auto& [record, attached] : e.folders()) {
    if (!attached) continue;
    const std::filesystem::path root = canonical_or_same(*attached);
    auto [r, f] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    if (r != root.end()) continue;
    std::string relative;
    for (; f != full.end(); ++f) {
      if (f->empty()) continue;
      if (!relative.empty()) relative += '/';
      relative += f->string();
    }
    if (relative.empty()) return Error::fmt("{} is the folder itself", given);
    auto state = e.load_state<engine::FolderState>(record.folder_id);
    if (!state.ok()) return std::pair(record.folder_id.str(), relative);
    const names::LocalRules rules = names::LocalRules::detect(*attached);
    return std::pair(record.folder_id.str(), state->local_names.vault_of_local(rules.windows, relative));
  }
  return Error::fmt("{} is not in a Brimlo folder on this device", given);
}

}  // namespace brimlo
