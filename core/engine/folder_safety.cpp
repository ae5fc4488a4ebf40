#include "core/engine/folder_safety.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "core/ledger/store.h"
#include "core/names.h"
#include "core/names_local.h"
#include "core/storage.h"
#include "core/util.h"

namespace brimlo::engine::folder_safety {

namespace {
constexpr std::string_view kNote =
    "Brimlo syncs this directory. Without this file Brimlo pauses the folder instead of reading its files as "
    "deleted (an unmounted disk looks the same). Do not delete it.";
// A marker is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kMaxMarkerBytes = 65536;

std::optional<json::Value> marker_json(const std::filesystem::path& dir, bool& absent) {
  const std::filesystem::path file = dir / kMarkerFile;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  absent = status.type() == std::filesystem::file_type::not_found;
  if (absent || !std::filesystem::is_regular_file(status)) return std::nullopt;
  auto text = ledger::read_bounded_file(file, kMaxMarkerBytes);
  if (!text.ok()) return std::nullopt;
  auto v = json::parse(text.value());
  if (!v.ok()) return std::nullopt;
  return std::move(v).value();
}
}  // namespace

std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < n; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

Status write_marker_for(const std::filesystem::path& dir, const Id& folder, std::string_view name) {
  // Keys in byte order: readers may treat the object as a sorted map.
  json::Value v = json::Value::object();
  v["brimlo"] = "folder";
  v["folder_id"] = folder.str();
  v["name"] = std::string(name);
  v["note"] = std::string(kNote);
  Status st = util::write_atomic(dir / kMarkerFile, json::pretty(v));
  if (!st.ok()) return std::move(st).error().context(fmt::format("writing the folder marker in {}", names::display_path(dir)));
  return {};
}

MarkerRead read_marker(const std::filesystem::path& dir) {
  bool absent = false;
  auto v = marker_json(dir, absent);
  if (absent) return {MarkerRead::Kind::Absent, {}};
  if (!v || !v->is_object()) return {MarkerRead::Kind::Unreadable, {}};
  auto id = v->find("folder_id");
  if (id == v->end() || !id->is_string()) return {MarkerRead::Kind::Unreadable, {}};
  return {MarkerRead::Kind::Found, id->get<std::string>()};
}

void rekey_marker(const std::filesystem::path& dir, const Id& old_id, const Id& new_id) {
  const MarkerRead read = read_marker(dir);
  if (read.kind != MarkerRead::Kind::Found || read.folder_id != old_id.str()) return;
  bool absent = false;
  std::string name;
  if (auto v = marker_json(dir, absent); v && v->is_object()) {
    auto n = v->find("name");
    if (n != v->end() && n->is_string()) name = n->get<std::string>();
  }
  (void)write_marker_for(dir, new_id, name);
}

bool present_on_disk(const std::filesystem::path& dir, const names::LocalNames& local_names,
                     const names::LocalRules& rules, std::string_view vault_path) {
  const std::filesystem::path local = local_names.disk(dir, rules.windows, vault_path);
  std::error_code ec;
  if (std::filesystem::symlink_status(local, ec).type() != std::filesystem::file_type::not_found && !ec) return true;
  std::filesystem::path placeholder = local;
  placeholder += std::string(kPlaceholderSuffix);
  return std::filesystem::symlink_status(placeholder, ec).type() != std::filesystem::file_type::not_found && !ec;
}

MarkerVerdict judge(const Id& folder, const std::filesystem::path& dir, bool flag,
                    const std::optional<KnownFiles>& known) {
  using K = MarkerVerdict::Kind;
  const MarkerRead read = read_marker(dir);
  if (read.kind == MarkerRead::Kind::Found)
    return read.folder_id == folder.str() ? MarkerVerdict{K::Matches, {}} : MarkerVerdict{K::Foreign, read.folder_id};
  if (read.kind == MarkerRead::Kind::Unreadable) return {K::Foreign, {}};
  if (flag || !known) return {K::Missing, {}};
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return {K::Missing, {}};
  if (known->live.empty()) return {K::WriteMarker, {}};
  const names::LocalRules rules = names::LocalRules::detect(dir);
  static const names::LocalNames kNone;
  const names::LocalNames& local = known->local_names ? *known->local_names : kNone;
  uint64_t present = 0;
  for (const auto& path : known->live) present += present_on_disk(dir, local, rules, path) ? 1 : 0;
  return present * 2 >= known->live.size() ? MarkerVerdict{K::WriteMarker, {}} : MarkerVerdict{K::Missing, {}};
}

std::string_view to_text(PauseKind kind) {
  switch (kind) {
    case PauseKind::MarkerMissing: return "marker-missing";
    case PauseKind::MarkerOther: return "marker-other";
    case PauseKind::DeletionsHeld: return "deletions-held";
  }
  return "";
}

json::Value FolderPaused::to_json() const {
  json::Value out = json::Value::object();
  out["folder"] = folder;
  out["kind"] = std::string(to_text(kind));
  out["message"] = message;
  out["path"] = storage::lossy_utf8(names::display_path(path));
  return out;
}

FolderPaused marker_pause(std::string_view folder_name, const std::filesystem::path& dir, const MarkerVerdict& verdict) {
  FolderPaused p;
  p.folder = std::string(folder_name);
  p.path = dir;
  const std::string shown = storage::lossy_utf8(names::display_path(dir));
  if (verdict.kind == MarkerVerdict::Kind::Foreign) {
    p.kind = PauseKind::MarkerOther;
    const std::string reason = verdict.other.empty()
                                   ? std::string("cannot be read")
                                   : fmt::format("belongs to another folder ({})", first_chars(verdict.other, 8));
    p.message = fmt::format(
        "folder {}: the marker {} at {} {} \u2014 is the right disk mounted? Nothing is synced until it is fixed; "
        "`brimlo folder repair-marker {}` if the directory is right",
        folder_name, kMarkerFile, shown, reason, folder_name);
  } else {
    p.kind = PauseKind::MarkerMissing;
    p.message = fmt::format(
        "folder {}: the marker {} is missing at {} \u2014 is the disk mounted? Nothing is synced until it is back; "
        "`brimlo folder repair-marker {}` if the directory is right",
        folder_name, kMarkerFile, shown, folder_name);
  }
  return p;
}

namespace {
// Pauses travel as the detail of an error frame. The frames' details carry no
// type, so every live pause record is registered by address and only a
// registered record is ever read back as a pause.
std::mutex g_pauses_mu;
std::set<const void*> g_pauses;

struct PauseRecord {
  FolderPaused pause;
  explicit PauseRecord(FolderPaused p) : pause(std::move(p)) { enter(); }
  PauseRecord(PauseRecord&& o) noexcept : pause(std::move(o.pause)) { enter(); }
  PauseRecord(const PauseRecord& o) : pause(o.pause) { enter(); }
  PauseRecord& operator=(const PauseRecord&) = delete;
  ~PauseRecord() {
    std::lock_guard lock(g_pauses_mu);
    g_pauses.erase(this);
  }
  void enter() {
    std::lock_guard lock(g_pauses_mu);
    g_pauses.insert(this);
  }
};
}  // namespace

Error paused(FolderPaused pause) {
  std::string message = pause.message;
  return Error::with_detail(std::move(message), ErrorKind::None, PauseRecord(std::move(pause)));
}

std::optional<FolderPaused> paused_error(const Error& error) {
  std::lock_guard lock(g_pauses_mu);
  for (const auto& frame : error.chain())
    if (frame.detail && g_pauses.contains(frame.detail.get()))
      return static_cast<const PauseRecord*>(frame.detail.get())->pause;
  return std::nullopt;
}

}  // namespace brimlo::engine::folder_safety
