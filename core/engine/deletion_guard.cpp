#include "core/engine/deletion_guard.h"
#include "core/json_write.h"

#include <algorithm>
#include <limits>

namespace brimlo::engine {

namespace {
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t saturating_mul(uint64_t a, uint64_t b, bool& saturated) {
  uint64_t out = 0;
  saturated = __builtin_mul_overflow(a, b, &out);
  return saturated ? kMax : out;
}

}  // namespace

bool guard_trips(const vault::DeletionGuard& guard, uint64_t deletions, uint64_t live) {
  if (deletions == 0 || !guard.enabled) return false;
  const bool over_max = guard.max_files != 0 && deletions > guard.max_files;
  bool d_sat = false;
  bool n_sat = false;
  const uint64_t share = saturating_mul(deletions, 100, d_sat);
  const uint64_t limit = saturating_mul(guard.percent, live, n_sat);
  const bool percent_trips = guard.percent < 100 && !(d_sat && n_sat) && share > limit;
  if (percent_trips) return deletions > guard.min_files || over_max;
  return over_max;
}

std::optional<HeldDeletions> local_hold(const vault::DeletionGuard& guard, const FolderState& state,
                                        const std::vector<std::string>& paths, int64_t now) {
  const uint64_t live = state.live_files();
  if (!guard_trips(guard, paths.size(), live)) return std::nullopt;
  HeldDeletions held;
  held.detected_utc = std::max<int64_t>(now, 0);
  held.of_files = live;
  held.paths = paths;
  std::sort(held.paths.begin(), held.paths.end());
  held.paths.erase(std::unique(held.paths.begin(), held.paths.end()), held.paths.end());
  return held;
}

folder_safety::FolderPaused held_pause(std::string_view folder_name, const std::filesystem::path& dir,
                                       const HeldDeletions& held, std::string_view device_name) {
  folder_safety::FolderPaused p;
  p.folder = std::string(folder_name);
  p.kind = folder_safety::PauseKind::DeletionsHeld;
  p.path = dir;
  if (held.from_device)
    p.message = fmt::format(
        "folder {}: {} deleted {} of {} files at once; nothing is deleted here and nothing is synced until you "
        "decide: `brimlo folder confirm-deletions {}` deletes them here too, `brimlo folder confirm-deletions {} "
        "--discard` keeps them and restores them on every device",
        folder_name, device_name, held.paths.size(), held.of_files, folder_name, folder_name);
  else
    p.message = fmt::format(
        "folder {}: {} of {} files were deleted at once on this device; the deletions are held and nothing is "
        "synced until you decide: `brimlo folder confirm-deletions {}` deletes them on every device, `brimlo folder "
        "confirm-deletions {} --discard` restores them",
        folder_name, held.paths.size(), held.of_files, folder_name, folder_name);
  return p;
}

HeldSummary summarize_held(const HeldDeletions& held, std::optional<std::string> device_name) {
  HeldSummary s;
  s.origin = held.from_device ? "remote" : "local";
  if (held.from_device) s.device = std::move(device_name);
  s.files = held.paths.size();
  s.of_files = held.of_files;
  s.detected_utc = held.detected_utc;
  s.sample.assign(held.paths.begin(), held.paths.begin() + static_cast<ptrdiff_t>(std::min<size_t>(10, held.paths.size())));
  return s;
}

json::Value HeldSummary::to_json() const {
  json::Value out = json::Value::object();
  out["origin"] = origin;
  if (device) out["device"] = *device;
  out["files"] = files;
  out["of_files"] = of_files;
  out["detected_utc"] = detected_utc;
  json::Value list = json::Value::array();
  for (const auto& p : sample) list.push_back(p);
  out["sample"] = std::move(list);
  return out;
}

json::Value ChangeEntry::to_json() const {
  json::Value out = json::Value::object();
  out["path"] = path;
  out["kind"] = std::string(to_text(kind));
  return out;
}

json::Value FolderChanges::to_json() const {
  json::Value out = json::Value::object();
  out["folder"] = folder;
  out["mode"] = std::string(vault::to_text(mode));
  out["deletion_guard"] = deletion_guard.to_json();
  if (paused) out["paused"] = paused->to_json();
  if (held) out["held"] = held->to_json();
  json::Value paths = json::Value::array();
  for (const auto& p : held_paths) paths.push_back(p);
  out["held_paths"] = std::move(paths);
  out["local_changes"] = json::array_of(local_changes);
  out["remote_not_applied"] = json::array_of(remote_not_applied);
  return out;
}

}  // namespace brimlo::engine
