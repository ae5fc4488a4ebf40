#include "cli/print_folder.h"

#include <fmt/format.h>

#include "core/engine/file_list.h"
#include "core/fsmeta.h"
#include "core/names.h"
#include "core/vault/folder_mount.h"

namespace brimlo::cli {

std::string text_of(const json::Value& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

uint64_t count_of(const json::Value& v, const char* key) {
  if (!v.is_object()) return 0;
  auto it = v.find(key);
  return it != v.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

namespace {

std::string join_lines(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += sep;
    out += lines[i];
  }
  return out;
}

std::optional<std::string> message_of_pause(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto paused = v.find("paused");
  if (paused == v.end() || !paused->is_object()) return std::nullopt;
  auto msg = paused->find("message");
  if (msg == paused->end() || !msg->is_string()) return std::nullopt;
  return msg->get<std::string>();
}

const char* on_off(bool on) { return on ? "on" : "off"; }

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string file_list_text(const std::vector<engine::FileEntry>& files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const auto& f : files) {
    std::string link;
    if (f.meta && f.meta->symlink) {
      const std::string& target = *f.meta->symlink;
      link = engine::absolute_link(target) ? fmt::format(" -> {} (absolute)", target) : fmt::format(" -> {}", target);
    }
    lines.push_back(fmt::format("{:<12} {:>10} {}{}{}", f.state, f.size, names::display(f.path).view(), link,
                                f.pinned ? " (pinned)" : ""));
  }
  return join_lines(lines, "\n");
}

std::string folder_list_text(const std::vector<json::Value>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    auto name = row.is_object() ? row.find("name") : row.end();
    std::string name_json = row.is_object() && name != row.end() ? json::compact(*name) : "null";
    auto path = row.is_object() ? row.find("path") : row.end();
    std::string path_text =
        row.is_object() && path != row.end() && path->is_string() ? path->get<std::string>() : "(not attached)";
    lines.push_back(fmt::format("{} {} {}", text_of(row, "id"), name_json, path_text));
  }
  return join_lines(lines, "\n");
}

std::string meta_settings_text(const fsmeta::MetaSettings& s) {
  return fmt::format("permissions {}\nsymlinks {}\nxattrs {}\nownership {}", on_off(s.permissions), on_off(s.symlinks),
                     on_off(s.xattrs), on_off(s.ownership));
}

std::string kept_aside_text(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  const size_t n = paths.size();
  std::vector<std::string> shown(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(n, 5)));
  return fmt::format(" ({} {} moved to {}/ in the device directory or put back: {}{})", n, n == 1 ? "file" : "files",
                     "kept-aside", join_lines(shown, ", "), n > 5 ? ", ..." : "");
}

std::string folder_safety_view(const json::Value& answer) {
  std::string guard;
  if (answer.is_object())
    if (auto g = answer.find("deletion_guard"); g != answer.end())
      if (auto read = vault::DeletionGuard::from_json(*g)) guard = read->describe();
  std::string mode = text_of(answer, "mode");
  if (!(answer.is_object() && answer.contains("mode") && answer["mode"].is_string())) mode = "normal";
  std::string out = fmt::format("{}: mode {}; deletions are held when {}\n", text_of(answer, "folder"), mode, guard);
  if (auto msg = message_of_pause(answer)) out += fmt::format("PAUSED: {}\n", *msg);

  std::vector<std::string> held;
  if (answer.is_object())
    if (auto h = answer.find("held_paths"); h != answer.end() && h->is_array())
      for (const auto& p : *h)
        if (p.is_string()) held.push_back(p.get<std::string>());
  if (!held.empty()) {
    out += fmt::format("held deletions ({}):\n", held.size());
    for (size_t i = 0; i < held.size() && i < 50; ++i) out += fmt::format("  {}\n", held[i]);
    if (held.size() > 50) out += fmt::format("  ... and {} more\n", held.size() - 50);
  }

  const std::pair<const char*, const char*> lists[] = {{"local_changes", "local changes not published"},
                                                       {"remote_not_applied", "remote changes not applied here"}};
  for (const auto& [key, title] : lists) {
    if (!answer.is_object()) break;
    auto list = answer.find(key);
    if (list == answer.end() || !list->is_array() || list->empty()) continue;
    std::vector<std::string> lines;
    for (const auto& entry : *list)
      lines.push_back(fmt::format("  {:<9} {}", text_of(entry, "kind"), text_of(entry, "path")));
    out += fmt::format("{} ({}):\n{}\n", title, lines.size(), join_lines(lines, "\n"));
  }
  return trim_end(std::move(out));
}

std::string folder_safety_lines(const json::Value& folder) {
  std::string out;
  const std::string name = text_of(folder, "name");
  if (folder.is_object() && folder.contains("mode") && folder["mode"].is_string() && folder["mode"] != "normal")
    out += fmt::format("  mode: {}\n", folder["mode"].get<std::string>());
  if (auto msg = message_of_pause(folder)) out += fmt::format("  PAUSED: {}\n", *msg);
  if (uint64_t n = count_of(folder, "remote_not_applied"); n > 0)
    out += fmt::format(
        "  {} remote changes not applied here (`brimlo folder override {}` makes every device match this one)\n", n,
        name);
  if (uint64_t n = count_of(folder, "local_changes"); n > 0)
    out += fmt::format("  {} local changes not published (`brimlo folder revert {}` restores the vault's versions)\n",
                       n, name);
  return out;
}

}  // namespace brimlo::cli
