#include "core/engine/pull_report.h"

#include <algorithm>

namespace brimlo::engine {

void PullReport::waiting_for_space(std::string_view place) {
  ++files_waiting_for_space;
  if (std::find(low_space.begin(), low_space.end(), place) == low_space.end()) low_space.emplace_back(place);
}

json::Value PullReport::to_json() const {
  json::Value v = json::Value::object();
  auto list_if_any = [&v](const char* name, const std::vector<std::string>& list) {
    if (!list.empty()) v[name] = list;
  };
  v["chunks_from_peers"] = chunks_from_peers;
  v["bytes_from_peers"] = bytes_from_peers;
  v["chunks_reused_local"] = chunks_reused_local;
  v["bytes_reused_local"] = bytes_reused_local;
  v["folder"] = folder;
  v["manifests_applied"] = manifests_applied;
  v["files_updated"] = files_updated;
  v["files_deleted"] = files_deleted;
  v["conflicts"] = conflicts;
  v["chunks_downloaded"] = chunks_downloaded;
  v["bytes_downloaded"] = bytes_downloaded;
  v["files_unavailable"] = files_unavailable;
  v["forked_devices"] = forked_devices;
  v["disks_needed"] = disks_needed;
  list_if_any("renamed_locally", renamed_locally);
  v["files_ignored"] = files_ignored;
  v["links_as_notes"] = links_as_notes;
  v["links_skipped"] = links_skipped;
  v["metadata_problems"] = metadata_problems;
  v["files_waiting_for_space"] = files_waiting_for_space;
  v["low_space"] = low_space;
  list_if_any("writes_refused", writes_refused);
  list_if_any("kept_aside", kept_aside);
  if (error) v["error"] = *error;
  list_if_any("storages_down", storages_down);
  return v;
}

}  // namespace brimlo::engine
