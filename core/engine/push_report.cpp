#include "core/engine/push_report.h"

namespace brimlo::engine {

json::Value PushReport::to_json() const {
  auto optional = [](const std::optional<uint64_t>& n) { return n ? json::Value(*n) : json::Value(nullptr); };
  json::Value v = json::Value::object();
  v["folder"] = folder;
  v["files_scanned"] = files_scanned;
  v["files_changed"] = files_changed;
  v["chunks_uploaded"] = chunks_uploaded;
  v["bytes_uploaded"] = bytes_uploaded;
  v["manifest_seq"] = optional(manifest_seq);
  v["batch_seq"] = optional(batch_seq);
  v["thumbnails"] = thumbnails;
  v["storages_unavailable"] = storages_unavailable;
  v["storages_full"] = storages_full;
  v["files_ignored"] = files_ignored;
  v["files_unreadable"] = files_unreadable;
  v["metadata_changed"] = metadata_changed;
  if (read_only) v["read_only"] = true;
  if (!kept_aside.empty()) v["kept_aside"] = kept_aside;
  if (upload_pending) v["upload_pending"] = *upload_pending;
  return v;
}

}  // namespace brimlo::engine
