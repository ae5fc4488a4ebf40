// The activity registry: what this process is busy with right now.
//
// A long operation calls `activity::start` with its kind, subject, expected total
// and unit, and holds the returned `Guard`; dropping the guard ends the task.
// While it runs it adds the units it has done (`Guard::task().add`, or
// `advance_current` / `advance_bytes` for the calling thread's innermost task),
// may name its phase and may start a new step with a count of its own.
// Readers take snapshots (`tasks`) as `TaskView` records with a percentage, a
// rate over the last 20 seconds and an estimated end.
//
// Times come from `env::clock()`, so tests move them by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/env/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/progress.h"
#include "core/static_text.h"

namespace brimlo::activity {

enum class Unit : uint8_t { Bytes, Items };
std::string_view unit_name(Unit u);  // "bytes", "items"

// The snapshot of one task, as readers, other processes and other devices see it.
struct TaskView {
  uint64_t id = 0;
  std::string kind;
  std::string phase;
  std::string subject;
  std::optional<std::string> detail;  // the file being moved, for transfer tasks
  uint64_t done = 0;
  uint64_t total = 0;  // 0: no total
  Unit unit = Unit::Bytes;
  std::optional<uint32_t> percent;
  int64_t started_utc = 0;
  int64_t updated_utc = 0;
  uint64_t rate = 0;  // units per second
  std::optional<int64_t> eta_utc;

  json::Value to_json() const;
  static Result<TaskView> from_json(const json::Value& v);
  friend bool operator==(const TaskView&, const TaskView&) = default;
};
json::Value to_json(const std::vector<TaskView>& views);
// A list fails whole when one view lacks a required key.
Result<std::vector<TaskView>> views_from_json(const json::Value& v);

// One running task, shared by the registry, its guard and its thread's stack.
class Task {
 public:
  Task(uint64_t id, StaticText kind, std::string subject, uint64_t total, Unit unit);
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Adds n units done; safe from any number of threads at once.
  void add(uint64_t n);
  void set_total(uint64_t total) { total_.store(total); }
  uint64_t id() const { return id_; }
  Unit unit() const;
  env::MonoTime started() const { return started_; }
  // The snapshot at this moment; `transfers` names the file a transfer task moves.
  TaskView view(int64_t now_utc, const std::vector<progress::Progress>& transfers) const;

 private:
  friend class Guard;
  struct Meta {
    StaticText kind;
    std::string subject;
    StaticText phase;
    Unit unit;
  };
  const uint64_t id_;
  mutable std::mutex meta_mu_;
  Meta meta_;
  mutable std::mutex samples_mu_;
  std::deque<std::pair<uint64_t, uint64_t>> samples_;  // (ms since base, done), last 20 s
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> total_;
  const int64_t started_utc_;
  std::atomic<uint64_t> last_progress_ms_;
  std::atomic<uint64_t> last_sample_ms_;
  const env::MonoTime started_;
};

// Ends its task when dropped.
class Guard {
 public:
  explicit Guard(std::shared_ptr<Task> task) : task_(std::move(task)) {}
  ~Guard();
  Guard(Guard&&) noexcept = default;
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  void set_phase(StaticText phase);
  // A new step of the same task: done restarts at 0 against `total`, and the
  // rate window restarts. The time of the last progress is kept.
  void step(StaticText phase, uint64_t total, Unit unit);
  Task& task() { return *task_; }

 private:
  std::shared_ptr<Task> task_;
};

// Registers a task (kind: a program constant; total 0 when unknown).
Guard start(StaticText kind, std::string subject, uint64_t total, Unit unit);
// Adds n to the calling thread's innermost task, if it has one.
void advance_current(uint64_t n);
// Sets the total of the calling thread's innermost task, if it has one.
void set_current_total(uint64_t total);
// The same, but only when that task counts bytes.
void advance_bytes(uint64_t n);

// This process's tasks that have run for at least `min_age`, in order of start.
std::vector<TaskView> tasks_older_than(std::chrono::nanoseconds min_age);
// What readers show: this process's tasks older than 2 seconds and the fresh
// reports of other local processes, by start time.
std::vector<TaskView> tasks();

// A short English phrase for a task.
std::string describe(const TaskView& v);

// Milliseconds every `Task::add` sleeps, from BRIMLO_ACTIVITY_TEST_DELAY_MS
// (read once per process); 0 when unset or not an unsigned decimal number.
uint64_t test_delay();
uint64_t parse_test_delay(const char* value);

// The monotonic instant all activity milliseconds count from, fixed on first use.
env::MonoTime base();
// Whole milliseconds from `base` to now; 0 if the clock reads earlier.
uint64_t ms_since_base();

}  // namespace brimlo::activity
