#include "core/activity.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include "core/activity/report.h"
#include "core/json_write.h"

namespace brimlo::activity {
namespace {

constexpr uint64_t kSampleSpacingMs = 500;
constexpr uint64_t kWindowMs = 20000;

uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

std::atomic<uint64_t> g_next_id{1};

// The registry: every running task in order of start. Never destroyed, so
// threads still running while the process exits can read it.
std::mutex g_registry_mu;
std::vector<std::shared_ptr<Task>>& g_registry = *new std::vector<std::shared_ptr<Task>>();

// This thread's tasks, innermost last. `t_stack_gone` is trivially destructible,
// so it can still be read while the thread's other locals are being destroyed.
thread_local bool t_stack_gone = false;
struct Stack {
  std::vector<std::shared_ptr<Task>> tasks;
  ~Stack() { t_stack_gone = true; }
};
thread_local Stack t_stack;

Task* innermost() {
  if (t_stack_gone || t_stack.tasks.empty()) return nullptr;
  return t_stack.tasks.back().get();
}

}  // namespace

std::string_view unit_name(Unit u) { return u == Unit::Bytes ? "bytes" : "items"; }

env::MonoTime base() {
  static const env::MonoTime b = env::clock().now();
  return b;
}

uint64_t ms_since_base() {
  env::MonoTime b = base();
  env::MonoTime now = env::clock().now();
  if (now < b) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - b).count());
}

uint64_t parse_test_delay(const char* value) {
  if (!value) return 0;
  std::string_view s(value);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

uint64_t test_delay() {
  static const uint64_t delay = parse_test_delay(std::getenv("BRIMLO_ACTIVITY_TEST_DELAY_MS"));
  return delay;
}

Task::Task(uint64_t id, StaticText kind, std::string subject, uint64_t total, Unit unit)
    : id_(id),
      meta_{kind, std::move(subject), StaticText(), unit},
      total_(total),
      started_utc_(env::unix_now()),
      last_progress_ms_(ms_since_base()),
      last_sample_ms_(last_progress_ms_.load()),
      started_(env::clock().now()) {
  samples_.emplace_back(last_progress_ms_.load(), 0);
}

Unit Task::unit() const {
  std::lock_guard lock(meta_mu_);
  return meta_.unit;
}

void Task::add(uint64_t n) {
  uint64_t old = done_.fetch_add(n);
  uint64_t now = ms_since_base();
  last_progress_ms_.store(now);
  uint64_t last = last_sample_ms_.load();
  // At most one sample per 500 ms: the adder whose swap wins records it, the
  // others neither record nor wait.
  if (sat_sub(now, last) >= kSampleSpacingMs && last_sample_ms_.compare_exchange_strong(last, now)) {
    std::lock_guard lock(samples_mu_);
    samples_.emplace_back(now, old + n);
    while (!samples_.empty() && sat_sub(now, samples_.front().first) > kWindowMs) samples_.pop_front();
  }
  if (uint64_t d = test_delay(); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
}

TaskView Task::view(int64_t now_utc, const std::vector<progress::Progress>& transfers) const {
  std::lock_guard meta_lock(meta_mu_);
  TaskView v;
  v.done = done_.load();
  v.total = total_.load();
  uint64_t now = ms_since_base();
  {
    std::lock_guard lock(samples_mu_);
    if (!samples_.empty()) {
      auto [t0, d0] = samples_.front();
      uint64_t dt = sat_sub(now, t0);
      if (dt >= 1000)
        v.rate = static_cast<uint64_t>(static_cast<double>(sat_sub(v.done, d0)) * 1000.0 /
                                       static_cast<double>(dt));
    }
  }
  if (v.total != 0) {
    unsigned __int128 pct = static_cast<unsigned __int128>(v.done) * 100 / v.total;
    v.percent = pct > 100 ? 100u : static_cast<uint32_t>(pct);
  }
  if (v.done < v.total && v.rate != 0) {
    uint64_t left = v.total - v.done;
    uint64_t q = left / v.rate + (left % v.rate != 0 ? 1 : 0);
    v.eta_utc = now_utc + static_cast<int64_t>(q);
  }
  v.updated_utc = now_utc - static_cast<int64_t>(sat_sub(now, last_progress_ms_.load()) / 1000);
  v.id = id_;
  v.kind = std::string(meta_.kind.view());
  v.phase = std::string(meta_.phase.view());
  v.subject = meta_.subject;
  v.unit = meta_.unit;
  v.started_utc = started_utc_;

  std::string_view wanted;
  if (v.kind == "download" || v.kind == "restore") wanted = "download";
  else if (v.kind == "upload") wanted = "upload";
  if (!wanted.empty()) {
    for (auto it = transfers.rbegin(); it != transfers.rend(); ++it) {
      if (it->kind == wanted && it->folder == v.subject) {
        size_t slash = it->path.rfind('/');
        v.detail = slash == std::string::npos ? it->path : it->path.substr(slash + 1);
        break;
      }
    }
  }
  return v;
}

Guard start(StaticText kind, std::string subject, uint64_t total, Unit unit) {
  auto task = std::make_shared<Task>(g_next_id.fetch_add(1), kind, std::move(subject), total, unit);
  {
    std::lock_guard lock(g_registry_mu);
    g_registry.push_back(task);
  }
  if (!t_stack_gone) t_stack.tasks.push_back(task);
  return Guard(std::move(task));
}

Guard::~Guard() {
  if (!task_) return;
  uint64_t id = task_->id();
  {
    std::lock_guard lock(g_registry_mu);
    std::erase_if(g_registry, [&](const auto& t) { return t->id() == id; });
  }
  if (!t_stack_gone) std::erase_if(t_stack.tasks, [&](const auto& t) { return t->id() == id; });
}

void Guard::set_phase(StaticText phase) {
  std::lock_guard lock(task_->meta_mu_);
  task_->meta_.phase = phase;
}

void Guard::step(StaticText phase, uint64_t total, Unit unit) {
  {
    std::lock_guard lock(task_->meta_mu_);
    task_->meta_.phase = phase;
    task_->meta_.unit = unit;
  }
  task_->done_.store(0);
  task_->total_.store(total);
  uint64_t now = ms_since_base();
  task_->last_sample_ms_.store(now);
  std::lock_guard lock(task_->samples_mu_);
  task_->samples_.clear();
  task_->samples_.emplace_back(now, 0);
}

void advance_current(uint64_t n) {
  if (Task* t = innermost()) t->add(n);
}

void set_current_total(uint64_t total) {
  if (Task* t = innermost()) t->set_total(total);
}

void advance_bytes(uint64_t n) {
  Task* t = innermost();
  if (t && t->unit() == Unit::Bytes) t->add(n);
}

std::vector<TaskView> tasks_older_than(std::chrono::nanoseconds min_age) {
  int64_t now_utc = env::unix_now();
  std::vector<std::shared_ptr<Task>> handles;
  {
    std::lock_guard lock(g_registry_mu);
    handles = g_registry;
  }
  std::vector<progress::Progress> transfers = progress::all();
  std::vector<TaskView> out;
  for (const auto& t : handles) {
    env::MonoTime now = env::clock().now();
    auto age = now > t->started() ? now - t->started() : env::MonoTime::duration::zero();
    if (age < min_age) continue;
    out.push_back(t->view(now_utc, transfers));
  }
  return out;
}

std::vector<TaskView> tasks() {
  std::vector<TaskView> views = tasks_older_than(std::chrono::seconds(2));
  std::vector<TaskView> external = external_views();
  views.insert(views.end(), std::make_move_iterator(external.begin()),
               std::make_move_iterator(external.end()));
  std::stable_sort(views.begin(), views.end(),
                   [](const TaskView& a, const TaskView& b) { return a.started_utc < b.started_utc; });
  return views;
}

// ---- JSON ----

json::Value TaskView::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["kind"] = kind;
  v["phase"] = phase;
  v["subject"] = subject;
  if (detail) v["detail"] = *detail;
  v["done"] = done;
  v["total"] = total;
  v["unit"] = unit_name(unit);
  v["percent"] = percent ? json::Value(*percent) : json::Value(nullptr);
  v["started_utc"] = started_utc;
  v["updated_utc"] = updated_utc;
  v["rate"] = rate;
  v["eta_utc"] = eta_utc ? json::Value(*eta_utc) : json::Value(nullptr);
  return v;
}

Result<TaskView> TaskView::from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 13> kOrder = {
      "id",    "kind",    "phase",       "subject",     "detail", "done",   "total",
      "unit",  "percent", "started_utc", "updated_utc", "rate",   "eta_utc"};
  json::Fields f = BRIMLO_TRY(json::Fields::open(v, "struct TaskView", kOrder, false));
  TaskView t;
  BRIMLO_TRY(f.req("id", t.id));
  BRIMLO_TRY(f.req("kind", t.kind));
  BRIMLO_TRY(f.opt("phase", t.phase));
  BRIMLO_TRY(f.opt("subject", t.subject));
  BRIMLO_TRY(f.opt("detail", t.detail));
  BRIMLO_TRY(f.req("done", t.done));
  BRIMLO_TRY(f.req("total", t.total));
  std::string unit;
  BRIMLO_TRY(f.req("unit", unit));
  if (unit == "bytes") t.unit = Unit::Bytes;
  else if (unit == "items") t.unit = Unit::Items;
  else return Error::fmt("unknown variant `{}`, expected `bytes` or `items`", unit);
  BRIMLO_TRY(f.opt("percent", t.percent));
  BRIMLO_TRY(f.req("started_utc", t.started_utc));
  BRIMLO_TRY(f.req("updated_utc", t.updated_utc));
  BRIMLO_TRY(f.opt("rate", t.rate));
  BRIMLO_TRY(f.opt("eta_utc", t.eta_utc));
  return t;
}

json::Value to_json(const std::vector<TaskView>& views) {
  return json::array_of(views);
}

Result<std::vector<TaskView>> views_from_json(const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<TaskView> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(BRIMLO_TRY(TaskView::from_json(item)));
  return out;
}

}  // namespace brimlo::activity
