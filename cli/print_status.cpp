#include "cli/print_status.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/print_folder.h"
#include "cli/print_sync.h"
#include "core/engine/folder_safety.h"
#include "core/engine/ledger_recovery.h"

namespace brimlo::cli::status_print {

namespace {

using engine::folder_safety::first_chars;
using sync_print::debug_list;

// A JSON member that is a non-negative integer, else 0.
uint64_t count_of(const json::Value& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  const int64_t v = it->get<int64_t>();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

const json::Value* member(const json::Value& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A JSON integer that fits a signed 64-bit number.
std::optional<int64_t> i64_of(const json::Value& obj, const char* key) {
  const json::Value* m = member(obj, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned()) {
    const auto u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return m->get<int64_t>();
}

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string folder_line(std::string_view name, std::string_view id, uint64_t files, uint64_t bytes, uint64_t chunks,
                        uint64_t without_copy, uint64_t elsewhere, std::string_view at) {
  return fmt::format(
      "folder {} ({}): {} files, {} bytes, {} chunks, {} without storage copy, {} verified elsewhere, at {}\n", name,
      first_chars(id, 8), files, bytes, chunks, without_copy, elsewhere, at);
}

std::string header_line(std::string_view vault, std::string_view device_name, std::string_view device_id,
                        uint64_t format, uint64_t lamport, uint64_t batches) {
  return fmt::format("vault {} device {} ({}) format {} lamport {} batches {}\n", vault, device_name,
                     first_chars(device_id, 8), format, lamport, batches);
}

// One titled section of at most 20 items.
void section(std::string& out, std::string_view title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += fmt::format("\n{} ({}):", title, items.size());
  for (size_t i = 0; i < items.size() && i < 20; ++i) out += "\n  " + items[i];
  if (items.size() > 20) out += fmt::format("\n  ... and {} more", items.size() - 20);
}

std::vector<std::string> copy_items(const std::vector<engine::CopyFinding>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(fmt::format("{} on {}: {}", first_chars(c.pack, 12), c.storage, c.detail));
  return out;
}

}  // namespace

// The record holds the pack findings, the orphans, the damaged files and the
// block counts; the summary shows those and leaves out what it does not hold.
std::string fsck3_text(const engine::Fsck3Report& r) {
  std::string out = fmt::format(
      "verified now {} | missing {} | wrong length {} | corrupt {} | orphans {} | blocks referenced {} | live {} | "
      "only marked {} | missing {} | damaged files {} | forked {}",
      r.copies_verified_now, r.missing_copies.size(), r.wrong_length.size(), r.corrupt_copies.size(),
      r.orphans.size(), r.blocks.referenced, r.blocks.live, r.blocks.only_marked, r.blocks.missing,
      r.damaged_files.size(), debug_list(r.forked_devices));
  section(out, "pack missing on a storage", copy_items(r.missing_copies));
  section(out, "pack has the wrong length", copy_items(r.wrong_length));
  section(out, "pack is corrupt", copy_items(r.corrupt_copies));
  std::vector<std::string> damaged;
  for (const auto& f : r.damaged_files)
    damaged.push_back(
        fmt::format("{} (folder {}, device {})", f.path, first_chars(f.folder, 12), first_chars(f.writer, 12)));
  section(out, "file damaged (block missing)", damaged);
  section(out, "orphan packs", r.orphans);
  return out;
}

std::string fsck_text(const engine::FsckReport& r) {
  std::string out =
      r.format3 ? fsck3_text(*r.format3)
                : fmt::format("referenced {} | with storage copy {} | missing {} | corrupt {}", r.chunks_referenced,
                              r.chunks_with_storage_copy, debug_list(r.chunks_missing), debug_list(r.objects_corrupt));
  out += fmt::format(" | repairs queued {} | cold skipped {}", r.repairs_queued, debug_list(r.storages_skipped_cold));
  auto health = engine::LedgerHealth::from_json(r.ledger_health);
  if (health && health->state != "ok") out += "\nledger: " + health->describe();
  return out;
}

std::string status_text(const engine::StatusReport& r, const std::vector<std::string>& extra) {
  std::string out = header_line(r.vault_id, r.device_name, r.device_id, r.format_version, r.lamport, r.ledger_batches);
  std::vector<std::string> names;
  for (const auto& [id, name] : r.devices) names.push_back(name);
  out += fmt::format("devices: {}\n", fmt::join(names, ", "));
  names.clear();
  if (r.storages.is_array())
    for (const json::Value& s : r.storages) names.push_back(text_of(s, "name"));
  out += fmt::format("storages: {}\n", fmt::join(names, ", "));
  for (const engine::FolderStatus& f : r.folders) {
    out += folder_line(f.name, f.folder_id, f.files, f.bytes, f.counts.chunks, f.counts.chunks_without_storage_copy,
                       f.counts.chunks_verified_elsewhere, f.path ? std::string_view(*f.path) : "(not attached)");
    try {
      out += folder_safety_lines(f.to_json());
    } catch (const json::Value::exception&) {
      // A folder that cannot be written as JSON has no safety lines.
    }
  }
  if (!r.forked_devices.empty()) out += fmt::format("WARNING forked devices: {}\n", debug_list(r.forked_devices));
  auto health = engine::LedgerHealth::from_json(r.ledger_health);
  out += fmt::format("ledger: {}\n", health ? health->describe() : engine::LedgerHealth{}.describe());
  for (const std::string& line : extra) out += line + "\n";
  return trim_end(std::move(out));
}

std::string ago(int64_t t, int64_t now) {
  const int64_t d = now - t;
  if (d < 90) return "just now";
  if (d < 5400) return fmt::format("{} min ago", (d + 30) / 60);
  if (d < 129600) return fmt::format("{} h ago", (d + 1800) / 3600);
  return fmt::format("{} days ago", d / 86400);
}

std::string service_line(bool running, uint32_t pid, const std::optional<json::Value>& service,
                         const std::optional<json::Value>& state, int64_t now) {
  if (!running) return "background service: not running";
  std::vector<std::string> lines = {fmt::format("background service: running (pid {})", pid)};
  if (state) {
    if (const json::Value* u = member(*state, "unlocked"); u && u->is_boolean() && !u->get<bool>())
      lines.emplace_back("LOCKED: give the passphrase to any brimlo command, or `brimlo service remember`");
  }
  if (service) {
    if (const json::Value* p = member(*service, "paused"); p && p->is_boolean() && p->get<bool>())
      lines.emplace_back("paused");
    if (auto last = i64_of(*service, "last_sync_utc")) {
      const std::string result = text_of(*service, "last_result");
      lines.push_back(
          fmt::format("last sync {}{}", ago(*last, now), result.empty() ? "" : fmt::format(" ({})", result)));
    } else {
      lines.emplace_back("no sync yet");
    }
    if (service->is_object()) {
      if (std::string e = text_of(*service, "last_error"); !e.empty()) lines.push_back("last error: " + e);
      if (auto next = i64_of(*service, "next_sync_utc"))
        lines.push_back(fmt::format("next in {} s", *next > now ? *next - now : 0));
      for (const char* key : {"auto_verify_text", "repair_text", "scrub_text"})
        if (const json::Value* t = member(*service, key); t && t->is_string()) lines.push_back(t->get<std::string>());
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n  "));
}

std::string status_from_value(const json::Value& v) {
  std::string out = header_line(text_of(v, "vault_id"), text_of(v, "device_name"), text_of(v, "device_id"),
                                count_of(v, "format_version"), count_of(v, "lamport"), count_of(v, "ledger_batches"));
  std::vector<std::string> names;
  if (const json::Value* d = member(v, "devices"); d && d->is_object()) {
    const json::Value by_id = sorted_keys(*d);
    for (const json::Value& name : by_id)
      if (name.is_string()) names.push_back(name.get<std::string>());
  }
  out += fmt::format("devices: {}\n", fmt::join(names, ", "));
  names.clear();
  if (const json::Value* s = member(v, "storages"); s && s->is_array())
    for (const json::Value& e : *s)
      if (const json::Value* n = member(e, "name"); n && n->is_string()) names.push_back(n->get<std::string>());
  out += fmt::format("storages: {}\n", fmt::join(names, ", "));
  names.clear();
  if (const json::Value* c = member(v, "credentials_to_rotate"); c && c->is_array())
    for (const json::Value& e : *c)
      if (e.is_string()) names.push_back(e.get<std::string>());
  if (!names.empty())
    out += fmt::format(
        "replace storage credentials after a device was removed: {} (`brimlo storage mark-rotated <name>`)\n",
        fmt::join(names, ", "));
  if (const json::Value* fs = member(v, "folders"); fs && fs->is_array())
    for (const json::Value& f : *fs) {
      const json::Value* path = member(f, "path");
      const std::string at = path && path->is_string() ? path->get<std::string>() : "(not attached)";
      out += folder_line(text_of(f, "name"), text_of(f, "folder_id"), count_of(f, "files"), count_of(f, "bytes"),
                         count_of(f, "chunks"), count_of(f, "chunks_without_storage_copy"),
                         count_of(f, "chunks_verified_elsewhere"), at);
      out += folder_safety_lines(f);
    }
  if (const json::Value* h = member(v, "ledger_health"))
    if (auto health = engine::LedgerHealth::from_json(*h)) out += fmt::format("ledger: {}\n", health->describe());
  if (const json::Value* w = member(v, "recovery_warnings"); w && w->is_array())
    for (const json::Value& e : *w)
      if (e.is_string()) out += fmt::format("warning: {}\n", e.get<std::string>());
  return trim_end(std::move(out));
}

json::Value sorted_keys(const json::Value& v) {
  if (v.is_array()) {
    json::Value a = json::Value::array();
    for (const json::Value& e : v) a.push_back(sorted_keys(e));
    return a;
  }
  if (!v.is_object()) return v;
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  json::Value o = json::Value::object();
  for (const std::string& k : keys) o[k] = sorted_keys(v.at(k));
  return o;
}

}  // namespace brimlo::cli::status_print
