// Activity across processes and devices.
//
// A command-line process reports its running tasks once a second to the
// service of its device directory (`spawn_reporter`); the service keeps the
// latest report of each process (`merge_external`) and shows them among its own
// tasks (`activity::tasks`). The device describes itself to the page
// (`local_here`) and to other devices (`local`) as one `DeviceActivity`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/activity.h"
#include "core/error.h"
#include "core/ids.h"
#include "core/json.h"

namespace brimlo::activity {

// What one device is doing.
struct DeviceActivity {
  std::string device;  // the device id, lower-case hex
  std::string name;
  std::string state;  // "busy" or "idle"
  std::vector<TaskView> tasks;
  std::string service_version;
  int64_t updated_utc = 0;

  json::Value to_json() const;
  static Result<DeviceActivity> from_json(const json::Value& v);
  friend bool operator==(const DeviceActivity&, const DeviceActivity&) = default;
};

// What another device is doing, as this device last learned it.
struct PeerActivity {
  std::string device;
  std::string name;
  std::string status;
  bool stale = false;
  std::optional<uint64_t> age_secs;
  std::optional<DeviceActivity> activity;

  json::Value to_json() const;
  static Result<PeerActivity> from_json(const json::Value& v);
};

// The service's own identity, shown to the page and to other devices.
void set_identity(const Id& device, std::string name);

DeviceActivity report(std::string device, std::string name, std::vector<TaskView> tasks);
// This device, for the local web interface.
DeviceActivity local_here();
// This device, answering another device that asked for `device`.
DeviceActivity local(const std::string& device);

// Records the report of another local process (an empty list clears it). Ids
// are rewritten to carry the process id in their upper 32 bits.
void merge_external(uint32_t pid, std::vector<TaskView> views);
// Drops reports 5 seconds old or older and copies the rest, by process id.
std::vector<TaskView> external_views();

// The report a command-line process posts: {"pid":…,"tasks":[…]}, compact.
std::string report_body(uint32_t pid, const std::vector<TaskView>& views);

using SendFn = std::function<void(const std::vector<TaskView>&)>;

// One pass of the reporter: hands this process's tasks older than 2 seconds to
// `send`, and once more an empty list after the last task ended.
class Reporter {
 public:
  explicit Reporter(SendFn send) : send_(std::move(send)) {}
  void pass();

 private:
  SendFn send_;
  bool last_sent_busy_ = false;
};

// Starts the thread "activity-report", which runs a pass every second for the
// rest of the process. A thread that cannot start leaves the process without one.
void spawn_reporter(SendFn send);

}  // namespace brimlo::activity
