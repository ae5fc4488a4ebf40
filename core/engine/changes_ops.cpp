// Feeding a folder's change log (this device's pushes, other devices'
// manifests, a one-time backfill) and reading it back with names.
#include "core/engine/changes_ops.h"

#include <algorithm>
#include <map>

#include "core/engine/engine.h"
#include "core/engine/folder3/manifest_cache.h"
#include "core/engine/folder_state.h"
#include "core/engine/membership_devices.h"
#include "core/env/clock.h"
#include "core/hex.h"
#include "core/manifest.h"
#include "core/manifest3/reader.h"
#include "core/record/kinds.h"

namespace brimlo::engine {

namespace {

constexpr size_t kMaxNames = 16;


std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return ascii_lower(std::string(a)) == ascii_lower(std::string(b));
}

// The person the organisation assigns a device to, if any.
std::optional<std::string> user_of(const std::optional<OrgFacts>& org, const std::string& device) {
  if (!org || !org->roster) return std::nullopt;
  for (const auto& m : *org->roster)
    if (m.device == device) return m.user;
  return std::nullopt;
}

}  // namespace

bool filter_path(std::vector<changes::ChangeEvent>& events, const std::string& path) {
  const bool file = std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.path == path; });
  if (!file) {
    std::string dir = path;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    const std::string prefix = dir + "/";
    std::erase_if(events, [&](const auto& e) { return !e.path.starts_with(prefix); });
    return false;
  }
  // The file's names, newest first: each bounded by the clock of the rename
  // away from it, and remembering the name it was renamed into.
  struct Name {
    std::string path;
    std::optional<uint64_t> bound;
    std::optional<std::string> into;
  };
  std::vector<Name> names{{path, std::nullopt, std::nullopt}};
  for (size_t i = 0; i < names.size() && names.size() < kMaxNames; ++i) {
    for (const auto& e : events) {
      if (names.size() >= kMaxNames) break;
      if (e.action != changes::Action::Renamed || !e.from || e.path != names[i].path) continue;
      if (names[i].bound && e.clock > *names[i].bound) continue;
      if (std::any_of(names.begin(), names.end(), [&](const Name& n) { return n.path == *e.from; })) continue;
      names.push_back({*e.from, e.clock, names[i].path});
    }
  }
  std::erase_if(events, [&](const changes::ChangeEvent& e) {
    for (const Name& n : names) {
      if (e.path != n.path || (n.bound && e.clock > *n.bound)) continue;
      if (n.into && e.action == changes::Action::Renamed && e.to == *n.into) return true;
      return false;
    }
    return true;
  });
  return true;
}

json::Value ChangeView::to_json() const {
  json::Value v = event.to_json();
  v["device_name"] = device_name;
  if (user) v["user"] = *user;
  v["source_name"] = source_name;
  return v;
}

Result<ChangeView> ChangeView::from_json(const json::Value& v) {
  ChangeView out;
  out.event = BRIMLO_TRY(changes::ChangeEvent::from_json(v));
  static constexpr std::string_view kFields[] = {"device_name", "user", "source_name"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct ChangeView", kFields, false));
  BRIMLO_TRY(f.req("device_name", out.device_name));
  BRIMLO_TRY(f.opt("user", out.user));
  BRIMLO_TRY(f.req("source_name", out.source_name));
  return out;
}

json::Value ChangesReport::to_json() const {
  json::Value v = json::Value::object();
  v["folder"] = folder;
  v["path"] = path ? json::Value(*path) : json::Value(nullptr);
  v["file"] = file;
  json::Value list = json::Value::array();
  for (const auto& c : changes) list.push_back(c.to_json());
  v["changes"] = std::move(list);
  v["truncated"] = truncated;
  return v;
}

Result<ChangesReport> ChangesReport::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"folder", "path", "file", "changes", "truncated"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct ChangesReport", kFields, false));
  ChangesReport out;
  BRIMLO_TRY(f.req("folder", out.folder));
  BRIMLO_TRY(f.opt("path", out.path));
  BRIMLO_TRY(f.req("file", out.file));
  const json::Value* list = BRIMLO_TRY(f.required("changes"));
  if (!list->is_array()) return Error("invalid type: expected a sequence for field `changes`");
  for (const auto& c : *list) out.changes.push_back(BRIMLO_TRY(ChangeView::from_json(c)));
  BRIMLO_TRY(f.req("truncated", out.truncated));
  return out;
}

}  // namespace brimlo::engine

namespace brimlo {

namespace {

Result<changes::ChangeLog> open_log(const Engine& e, std::string_view folder_id) {
  return changes::ChangeLog::open(e.home(), folder_id, e.config().changes);
}

}  // namespace

Status Engine::history_from_own(std::string_view folder_id, const engine::FolderState& state, int64_t now) {
  changes::ChangeLog log = BRIMLO_TRY(open_log(*this, folder_id));
  const std::string source = local_vault_.device_id.str();
  std::vector<changes::Candidate> candidates;
  for (const auto& [path, file] : state.files) candidates.push_back({now, &file, source, true, false});
  (void)BRIMLO_TRY(log.record(std::move(candidates)));
  return log.save();
}

Status Engine::history_from_view(changes::ChangeLog& log, const record::Id16& device,
                                 const manifest3::WriterView& view, const std::set<std::string>* paths) {
  const std::string source = hex::encode(device);
  std::vector<manifest::FileState> states;
  for (const auto& [path, entry] : view.files) {
    if (paths && !paths->contains(path)) continue;
    auto state = entry.to_state();
    states.push_back(std::move(state));
  }
  std::vector<changes::Candidate> candidates;
  for (const auto& s : states) candidates.push_back({view.created_utc, &s, source, true, false});
  (void)BRIMLO_TRY(log.record(std::move(candidates)));
  return {};
}

Status Engine::history_backfill(changes::ChangeLog& log, const engine::FolderState& state,
                                const manifest3::FolderManifests& manifests) {
  if (log.backfilled()) return {};
  for (const auto& [device, view] : manifests.views) BRIMLO_TRY(history_from_view(log, device, view, nullptr));
  const Id& self = local_vault_.device_id;
  const std::string source = self.str();
  const int64_t now = std::max<int64_t>(env::unix_now(), 0);
  std::vector<changes::Candidate> candidates;
  for (const auto& [path, file] : state.files) {
    if (file.modified_by == self) continue;
    const int64_t secs = file.mtime / 1000000000;
    candidates.push_back({secs > 0 ? secs : now, &file, source, false, true});
  }
  (void)BRIMLO_TRY(log.record(std::move(candidates)));
  log.mark_backfilled();
  return {};
}

Status Engine::history_start(std::string_view folder) {
  const vault::FolderRecord* found = keyring_.find(folder);
  if (!found) return Error::fmt("unknown folder {}", folder);
  changes::ChangeLog log = BRIMLO_TRY(open_log(*this, found->folder_id.str()));
  if (log.backfilled() || found->strongroom || found->is_backup()) return {};
  const vault::FolderRecord record = BRIMLO_TRY(with_key(*found));
  const auto state = BRIMLO_TRY(load_state<engine::FolderState>(record.folder_id));
  const auto id = record::parse_id16(record.folder_id.str());
  if (!id) return Error::fmt("id {} is not 16 bytes of hex", record.folder_id.str());
  const auto manifests = engine::folder3::load_manifests(home_, *id);
  BRIMLO_TRY(history_backfill(log, state, manifests));
  return log.save();
}

std::string Engine::any_device_name(std::string_view device) const {
  if (device == local_vault_.device_id.str()) return local_vault_.device_name;
  const Id id = Id::from_text_unchecked(std::string(device));
  for (const auto* map : {&device_cache_.devices, &device_cache_.members})
    if (auto it = map->find(id); it != map->end()) return it->second.name;
  return std::string(device.substr(0, 8));
}

Result<engine::ChangesReport> Engine::changes(std::string_view folder, const engine::ChangesQuery& query) {
  const vault::FolderRecord* found = keyring_.find(folder);
  if (!found) return Error::fmt("unknown folder {}", folder);
  changes::ChangeLog log = BRIMLO_TRY(open_log(*this, found->folder_id.str()));
  std::vector<changes::ChangeEvent> events = log.events();
  engine::ChangesReport report;
  report.folder = found->name;
  if (query.path) {
    std::string_view trimmed = hex::trim(*query.path);
    while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
    const std::string path(trimmed);
    if (!path.empty()) {
      report.file = engine::filter_path(events, path);
      report.path = path;
    }
  }
  if (query.device) {
    const std::string filter = std::string(hex::trim(*query.device));
    if (!filter.empty()) {
      const std::string lower = engine::ascii_lower(filter);
      std::erase_if(events, [&](const changes::ChangeEvent& e) {
        const bool by_id = filter.size() >= 4 && e.device.starts_with(lower);
        return !by_id && !engine::same_ignoring_case(any_device_name(e.device), filter);
      });
    }
  }
  const std::optional<engine::OrgFacts> org = org_facts();
  if (query.user) {
    const std::string filter = std::string(hex::trim(*query.user));
    if (!filter.empty())
      std::erase_if(events, [&](const changes::ChangeEvent& e) {
        const auto user = engine::user_of(org, e.device);
        return !user || !engine::same_ignoring_case(*user, filter);
      });
  }
  if (query.since) std::erase_if(events, [&](const auto& e) { return e.time_utc < *query.since; });
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    if (a.time_utc != b.time_utc) return a.time_utc > b.time_utc;
    return a.clock > b.clock;
  });
  if (query.limit > 0 && query.limit < events.size()) {
    events.resize(query.limit);
    report.truncated = true;
  }
  for (auto& e : events) {
    engine::ChangeView view;
    view.device_name = any_device_name(e.device);
    view.user = engine::user_of(org, e.device);
    view.source_name = any_device_name(e.source);
    view.event = std::move(e);
    report.changes.push_back(std::move(view));
  }
  return report;
}

}  // namespace brimlo
