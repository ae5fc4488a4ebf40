#include "core/activity/report.h"

#include <pthread.h>

#include <array>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/env/clock.h"
#include "core/version.h"

namespace brimlo::activity {
namespace {

constexpr size_t kMaxReportedTasks = 64;
constexpr auto kReportLifetime = std::chrono::seconds(5);

std::mutex g_me_mu;
std::optional<std::pair<Id, std::string>>& g_me = *new std::optional<std::pair<Id, std::string>>();

struct External {
  env::MonoTime at;
  std::vector<TaskView> views;
};
std::mutex g_external_mu;
// Never destroyed, so the service's request threads can still use it at exit.
std::map<uint32_t, External>& g_external = *new std::map<uint32_t, External>();

std::optional<std::pair<Id, std::string>> identity() {
  std::lock_guard lock(g_me_mu);
  return g_me;
}

}  // namespace

json::Value DeviceActivity::to_json() const {
  json::Value v = json::Value::object();
  v["device"] = device;
  v["name"] = name;
  v["state"] = state;
  v["tasks"] = activity::to_json(tasks);
  v["service_version"] = service_version;
  v["updated_utc"] = updated_utc;
  return v;
}

Result<DeviceActivity> DeviceActivity::from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 6> kOrder = {"device", "name", "state", "tasks",
                                                             "service_version", "updated_utc"};
  json::Fields f = BRIMLO_TRY(json::Fields::open(v, "struct DeviceActivity", kOrder, false));
  DeviceActivity d;
  BRIMLO_TRY(f.req("device", d.device));
  BRIMLO_TRY(f.req("name", d.name));
  BRIMLO_TRY(f.req("state", d.state));
  const json::Value* tasks = BRIMLO_TRY(f.find("tasks"));
  if (!tasks) return Error("missing field `tasks`");
  d.tasks = BRIMLO_TRY(views_from_json(*tasks));
  BRIMLO_TRY(f.opt("service_version", d.service_version));
  BRIMLO_TRY(f.req("updated_utc", d.updated_utc));
  return d;
}

json::Value PeerActivity::to_json() const {
  json::Value v = json::Value::object();
  v["device"] = device;
  v["name"] = name;
  v["status"] = status;
  v["stale"] = stale;
  v["age_secs"] = age_secs ? json::Value(*age_secs) : json::Value(nullptr);
  v["activity"] = activity ? activity->to_json() : json::Value(nullptr);
  return v;
}

Result<PeerActivity> PeerActivity::from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 6> kOrder = {"device", "stale", "name",
                                                             "status", "age_secs", "activity"};
  json::Fields f = BRIMLO_TRY(json::Fields::open(v, "struct PeerActivity", kOrder, false));
  PeerActivity p;
  BRIMLO_TRY(f.req("device", p.device));
  BRIMLO_TRY(f.req("name", p.name));
  BRIMLO_TRY(f.req("status", p.status));
  BRIMLO_TRY(f.req("stale", p.stale));
  BRIMLO_TRY(f.opt("age_secs", p.age_secs));
  if (const json::Value* a = BRIMLO_TRY(f.find("activity")); a && !a->is_null())
    p.activity = BRIMLO_TRY(DeviceActivity::from_json(*a));
  return p;
}

void set_identity(const Id& device, std::string name) {
  std::lock_guard lock(g_me_mu);
  g_me.emplace(device, std::move(name));
}

DeviceActivity report(std::string device, std::string name, std::vector<TaskView> tasks) {
  DeviceActivity d;
  d.device = std::move(device);
  d.name = std::move(name);
  d.state = tasks.empty() ? "idle" : "busy";
  d.tasks = std::move(tasks);
  d.service_version = std::string(kVersion);
  d.updated_utc = env::unix_now();
  return d;
}

DeviceActivity local_here() {
  auto me = identity();
  if (!me) return report(std::string(32, '0'), "", tasks());
  return report(me->first.str(), std::move(me->second), tasks());
}

DeviceActivity local(const std::string& device) {
  auto me = identity();
  std::string name = me && me->first.str() == device ? std::move(me->second) : std::string();
  return report(device, std::move(name), tasks());
}

void merge_external(uint32_t pid, std::vector<TaskView> views) {
  std::lock_guard lock(g_external_mu);
  if (views.empty()) {
    g_external.erase(pid);
    return;
  }
  if (views.size() > kMaxReportedTasks) views.resize(kMaxReportedTasks);
  // Two processes may both have a task 1: the process id keeps them apart.
  for (auto& v : views) v.id = (static_cast<uint64_t>(pid) << 32) + (v.id & 0xffffffffu);
  g_external[pid] = External{env::clock().now(), std::move(views)};
}

std::vector<TaskView> external_views() {
  env::MonoTime now = env::clock().now();
  std::lock_guard lock(g_external_mu);
  std::vector<TaskView> out;
  for (auto it = g_external.begin(); it != g_external.end();) {
    if (now > it->second.at && now - it->second.at >= kReportLifetime) {
      it = g_external.erase(it);
      continue;
    }
    out.insert(out.end(), it->second.views.begin(), it->second.views.end());
    ++it;
  }
  return out;
}

std::string report_body(uint32_t pid, const std::vector<TaskView>& views) {
  json::Value v = json::Value::object();
  v["pid"] = pid;
  v["tasks"] = to_json(views);
  // A subject that is not valid UTF-8 must not stop the report.
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

void Reporter::pass() {
  std::vector<TaskView> views = tasks_older_than(std::chrono::seconds(2));
  if (views.empty() && !last_sent_busy_) return;
  send_(views);
  last_sent_busy_ = !views.empty();
}

void spawn_reporter(SendFn send) {
  try {
    std::thread([send = std::move(send)]() mutable {
      pthread_setname_np(pthread_self(), "activity-report");
      Reporter reporter(std::move(send));
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        reporter.pass();
      }
    }).detach();
  } catch (const std::system_error&) {
    // The process runs without a reporter.
  }
}

}  // namespace brimlo::activity
