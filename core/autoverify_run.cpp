#include "core/autoverify_run.h"

#include <algorithm>

namespace brimlo {

namespace {

constexpr std::string_view kReportFields[] = {
    "started_utc", "finished_utc",      "due",     "blocks_checked", "blocks_verified", "bytes_downloaded",
    "corrupt",     "missing",           "left_for_next_run", "storages_skipped", "offline", "queued_for_repair"};
constexpr std::string_view kStateFields[] = {"last_run_utc", "last", "last_error", "total_verified"};

template <typename T>
json::Value or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (requires { v->to_json(); })
    return v->to_json();
  else
    return json::Value(*v);
}

}  // namespace

json::Value VerifyRunReport::to_json() const {
  json::Value v = json::Value::object();
  v["started_utc"] = started_utc;
  v["finished_utc"] = finished_utc;
  v["due"] = due;
  v["blocks_checked"] = blocks_checked;
  v["blocks_verified"] = blocks_verified;
  v["bytes_downloaded"] = bytes_downloaded;
  v["corrupt"] = corrupt;
  v["missing"] = missing;
  v["left_for_next_run"] = left_for_next_run;
  v["storages_skipped"] = storages_skipped;
  v["offline"] = offline;
  v["queued_for_repair"] = queued_for_repair;
  return v;
}

Result<VerifyRunReport> VerifyRunReport::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct VerifyRunReport", kReportFields));
  VerifyRunReport r;
  BRIMLO_TRY(f.req("started_utc", r.started_utc));
  BRIMLO_TRY(f.req("finished_utc", r.finished_utc));
  BRIMLO_TRY(f.req("due", r.due));
  BRIMLO_TRY(f.req("blocks_checked", r.blocks_checked));
  BRIMLO_TRY(f.req("blocks_verified", r.blocks_verified));
  BRIMLO_TRY(f.req("bytes_downloaded", r.bytes_downloaded));
  BRIMLO_TRY(f.req("corrupt", r.corrupt));
  BRIMLO_TRY(f.req("missing", r.missing));
  BRIMLO_TRY(f.req("left_for_next_run", r.left_for_next_run));
  BRIMLO_TRY(f.req("storages_skipped", r.storages_skipped));
  BRIMLO_TRY(f.req("offline", r.offline));
  BRIMLO_TRY(f.req("queued_for_repair", r.queued_for_repair));
  return r;
}

json::Value VerifyState::to_json() const {
  json::Value v = json::Value::object();
  v["last_run_utc"] = or_null(last_run_utc);
  v["last"] = or_null(last);
  v["last_error"] = or_null(last_error);
  v["total_verified"] = total_verified;
  return v;
}

Result<VerifyState> VerifyState::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct VerifyState", kStateFields));
  VerifyState s;
  BRIMLO_TRY(f.opt("last_run_utc", s.last_run_utc));
  BRIMLO_TRY(f.opt("last", s.last));
  BRIMLO_TRY(f.opt("last_error", s.last_error));
  BRIMLO_TRY(f.opt("total_verified", s.total_verified));
  return s;
}

json::Value VerifyStatus::to_json() const {
  json::Value v = json::Value::object();
  v["schedule"] = schedule.to_json();
  v["last_run_utc"] = or_null(last_run_utc);
  v["next_run_utc"] = or_null(next_run_utc);
  v["last"] = or_null(last);
  v["last_error"] = or_null(last_error);
  v["total_verified"] = total_verified;
  return v;
}

}  // namespace brimlo

namespace brimlo::autoverify {

Plan plan(std::vector<Candidate> candidates, int64_t now, uint64_t max_blocks, uint64_t max_bytes) {
  Plan p;
  std::erase_if(candidates, [&](const Candidate& c) { return c.due_utc > now; });
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.due_utc != b.due_utc) return a.due_utc < b.due_utc;
    if (a.priority != b.priority) return a.priority;
    return a.index < b.index;
  });
  p.due = candidates.size();
  uint64_t bytes = 0;
  for (const Candidate& c : candidates) {
    if (p.picked.size() + 1 > max_blocks) break;
    if (!p.picked.empty() && bytes + c.size > max_bytes) break;  // the first is always read
    bytes += c.size;
    p.picked.push_back(c.index);
  }
  p.left = p.due - p.picked.size();
  return p;
}

}  // namespace brimlo::autoverify
