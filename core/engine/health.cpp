#include "core/engine/health.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <system_error>

#include "core/engine/file_lock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/logging/redact.h"
#include "core/names.h"
#include "core/storage_wrappers.h"
#include "core/util.h"

namespace brimlo::engine {
namespace {

constexpr std::string_view kLog = "brimlo::engine::health";
// Held only while the file is re-read, merged and written.
constexpr std::string_view kLockName = "storage-health.lock";

// Error texts may carry what a storage echoed back: credentials in a URL, tokens.
std::string redacted(std::string_view text) { return logging::redact::scrub(text).str(); }

}  // namespace

struct Health::Inner {
  explicit Inner(std::filesystem::path p) : path(std::move(p)) {}
  const std::filesystem::path path;
  std::mutex mu;
  std::optional<HealthFile> file;
  HealthFile base;  // the file as this process last read or wrote it
  // Absent: no round open; an empty inner optional: open with no pull kept.
  std::optional<std::optional<std::vector<Id>>> round;
  std::map<std::string, std::string, std::less<>> dead;
  // Read without the lock so that a healthy storage's operations never wait
  // on each other; written under it when a `Locked` ends.
  std::atomic<bool> any_dead{false};
  std::atomic<bool> maybe_down{true};  // not loaded yet, or some outage recorded
};

std::string StorageDown::message() const {
  if (storage.empty()) return fmt::format("storage unreachable: {}", reason);
  return fmt::format("storage {} is unreachable ({}); skipped until it answers again", storage, reason);
}

Error StorageDown::error() const { return Error::with_detail(message(), ErrorKind::StorageDown, *this); }

const StorageDown* StorageDown::find(const Error& error) {
  return error.find_detail<StorageDown>(ErrorKind::StorageDown);
}

json::Value StorageHealth::to_json() const {
  json::Value j = json::Value::object();
  j["storage"] = storage;
  j["down_now"] = down_now;
  j["since_utc"] = since_utc;
  j["last_failure_utc"] = last_failure_utc;
  j["next_try_utc"] = next_try_utc;
  j["failures"] = failures;
  j["error"] = error;
  j["pending_writes"] = pending_writes;
  return j;
}

int64_t rest_seconds(uint32_t failures) {
  const uint32_t doublings = std::min<uint32_t>(failures == 0 ? 0 : failures - 1, 10);
  return std::min<int64_t>(int64_t{30} << doublings, 600);
}

Health::Health(const std::filesystem::path& home)
    : inner_(std::make_shared<Inner>(home / "state" / "storage-health.json")) {}

const std::filesystem::path& Health::path() const { return inner_->path; }

Health::Locked::Locked(std::shared_ptr<Inner> inner) : inner_(std::move(inner)), lock_(inner_->mu) {}

Health::Locked::~Locked() {
  inner_->any_dead.store(!inner_->dead.empty(), std::memory_order_release);
  inner_->maybe_down.store(!inner_->file || !inner_->file->down.empty(), std::memory_order_release);
}

HealthFile& Health::Locked::file() {
  if (!inner_->file) {
    inner_->file = load_health_file(inner_->path);
    inner_->base = *inner_->file;
  }
  return *inner_->file;
}

void Health::Locked::save() {
  HealthFile& ours = file();
  const auto dir = inner_->path.parent_path();
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) return;
  auto guard = take_lock(dir / kLockName, nullptr);
  if (!guard.ok()) {
    log::debug(kLog, "storage health not saved to {}: {:#}", names::display_path(inner_->path), guard.error());
    return;
  }
  HealthFile merged = merge_health(load_health_file(inner_->path), inner_->base, ours);
  if (auto st = util::write_json(inner_->path, merged); !st.ok()) {
    log::debug(kLog, "storage health not saved to {}: {:#}", names::display_path(inner_->path), st.error());
    return;
  }
  ours = merged;
  inner_->base = std::move(merged);
}

Health::Locked Health::lock() const { return Locked(inner_); }

std::optional<std::string> Health::dead(std::string_view name) const {
  if (!inner_->any_dead.load(std::memory_order_acquire)) return std::nullopt;
  auto l = lock();
  auto it = inner_->dead.find(name);
  if (it == inner_->dead.end()) return std::nullopt;
  return it->second;
}

bool Health::failed(std::string_view name, const Error& error) const {
  if (!storage::is_network_error(error)) return false;
  auto l = lock();
  if (inner_->dead.contains(name)) return true;
  std::string reason = redacted(error.full());
  const std::string storage(name);
  log::warn(kLog, {log::kv("storage", storage)}, "storage unreachable, skipped for the rest of this run: {}", reason);
  inner_->dead.emplace(storage, reason);
  inner_->any_dead.store(true, std::memory_order_release);  // before the file is written
  const int64_t now = util::now_utc();
  Rest& rest = l.file().down[storage];
  if (rest.failures == 0) rest.since_utc = now;
  if (rest.failures < std::numeric_limits<uint32_t>::max()) ++rest.failures;
  rest.last_failure_utc = now;
  rest.next_try_utc = now + rest_seconds(rest.failures);
  rest.error = std::move(reason);
  l.save();
  return true;
}

void Health::succeeded(std::string_view name) const {
  if (!inner_->maybe_down.load(std::memory_order_acquire)) return;
  auto l = lock();
  auto& down = l.file().down;
  auto it = down.find(std::string(name));
  if (it == down.end()) return;
  down.erase(it);
  const std::string storage(name);
  log::info(kLog, {log::kv("storage", storage)}, "storage answers again");
  l.save();
}

void Health::queue_heal(std::string_view name, std::span<const std::string> objects) const {
  auto l = lock();
  auto& queue = l.file().heal[std::string(name)];
  queue.insert(objects.begin(), objects.end());
  cap_heal(queue);
  l.save();
}

void Health::healed(std::string_view name, const std::set<std::string>& objects) const {
  if (objects.empty()) return;
  auto l = lock();
  auto& heal = l.file().heal;
  if (auto it = heal.find(std::string(name)); it != heal.end()) {
    for (const auto& o : objects) it->second.erase(o);
    if (it->second.empty()) heal.erase(it);
  }
  l.save();
}

bool Health::begin_round() const {
  auto l = lock();
  if (inner_->round) return false;
  inner_->round.emplace();
  return true;
}

void Health::end_round() const {
  auto l = lock();
  inner_->round.reset();
}

std::optional<std::vector<Id>> Health::kept_pull() const {
  auto l = lock();
  if (!inner_->round) return std::nullopt;
  return *inner_->round;
}

void Health::keep_pull(std::vector<Id> devices) const {
  auto l = lock();
  if (inner_->round && !*inner_->round) *inner_->round = std::move(devices);
}

void Health::begin_run() const {
  auto l = lock();
  inner_->dead.clear();
  inner_->file.reset();
  const int64_t now = util::now_utc();
  for (const auto& [name, rest] : l.file().down) {
    if (now >= rest.next_try_utc) continue;
    std::string reason = fmt::format("resting after: {}", redacted(rest.error));
    log::debug(kLog, {log::kv("storage", name)}, "storage skipped by this sync: {}", reason);
    inner_->dead.insert_or_assign(name, std::move(reason));
  }
}

void Health::clear_dead() const {
  auto l = lock();
  inner_->dead.clear();
}

void Health::retry_now() const {
  auto l = lock();
  inner_->dead.clear();
  l.file().down.clear();
  l.save();
}

std::vector<StorageHealth> Health::report(std::span<const std::string> configured) const {
  std::map<std::string, std::string, std::less<>> dead;
  HealthFile file;
  {
    auto l = lock();
    dead = inner_->dead;
    file = l.file();
  }
  std::vector<StorageHealth> rows;
  for (const auto& name : configured) {
    auto down = file.down.find(name);
    auto skipped = dead.find(name);
    if (down == file.down.end() && skipped == dead.end()) continue;
    StorageHealth row;
    row.storage = name;
    row.down_now = skipped != dead.end();
    if (down != file.down.end()) {
      row.since_utc = down->second.since_utc;
      row.last_failure_utc = down->second.last_failure_utc;
      row.next_try_utc = down->second.next_try_utc;
      row.failures = down->second.failures;
      row.error = down->second.error;
    }
    if (row.error.empty() && row.down_now) row.error = skipped->second;
    row.error = redacted(row.error);
    if (auto q = file.heal.find(name); q != file.heal.end()) row.pending_writes = q->second.size();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace brimlo::engine
