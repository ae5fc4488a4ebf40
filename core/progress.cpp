#include "core/progress.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "core/activity.h"
#include "core/env/clock.h"
#include "core/json_write.h"

namespace brimlo::progress {
namespace {

struct Current {
  uint64_t id;
  StaticText kind;
  std::string folder;
  std::string path;
  env::MonoTime started;
  uint64_t done;
  uint64_t total;
};

std::mutex g_mu;
// Oldest first; never destroyed, so threads running at exit can still use it.
std::vector<Current>& g_active = *new std::vector<Current>();
std::atomic<uint64_t> g_next{1};

Progress view(const Current& c) {
  auto since = env::clock().now() - c.started;
  double elapsed = std::chrono::duration<double>(since).count();
  if (elapsed < 0.001) elapsed = 0.001;
  Progress p;
  p.kind = std::string(c.kind.view());
  p.folder = c.folder;
  p.path = c.path;
  p.done = c.done;
  p.total = c.total;
  if (c.total == 0) {
    p.percent = 100;
  } else {
    unsigned __int128 pct = static_cast<unsigned __int128>(c.done) * 100 / c.total;
    p.percent = pct > 100 ? 100 : static_cast<uint32_t>(pct);
  }
  p.bytes_per_sec = static_cast<uint64_t>(static_cast<double>(c.done) / elapsed);
  p.elapsed_secs = static_cast<uint64_t>(elapsed);
  return p;
}

}  // namespace

json::Value Progress::to_json() const {
  json::Value v = json::Value::object();
  v["kind"] = kind;
  v["folder"] = folder;
  v["path"] = path;
  v["done"] = done;
  v["total"] = total;
  v["percent"] = percent;
  v["bytes_per_sec"] = bytes_per_sec;
  v["elapsed_secs"] = elapsed_secs;
  return v;
}

Transfer Transfer::start(StaticText kind, std::string folder, std::string path, uint64_t total) {
  uint64_t id = g_next.fetch_add(1);
  Current c{id, kind, std::move(folder), std::move(path), env::clock().now(), 0, total};
  std::lock_guard lock(g_mu);
  g_active.push_back(std::move(c));
  return Transfer(id);
}

Transfer::~Transfer() {
  if (id_ == 0) return;
  std::lock_guard lock(g_mu);
  std::erase_if(g_active, [&](const Current& c) { return c.id == id_; });
}

void Transfer::advance(uint64_t n) {
  // The activity registry first, and never under our lock.
  activity::advance_bytes(n);
  std::lock_guard lock(g_mu);
  for (auto& c : g_active) {
    if (c.id == id_) {
      c.done += n;
      return;
    }
  }
}

std::vector<Progress> all() {
  std::lock_guard lock(g_mu);
  std::vector<Progress> out;
  out.reserve(g_active.size());
  for (const auto& c : g_active) out.push_back(view(c));
  return out;
}

std::optional<Progress> current() {
  std::lock_guard lock(g_mu);
  for (auto it = g_active.rbegin(); it != g_active.rend(); ++it)
    if (it->kind.view() == "download") return view(*it);
  return std::nullopt;
}

json::Value to_json(const std::vector<Progress>& list) {
  return json::array_of(list);
}

json::Value to_json(const std::optional<Progress>& p) { return p ? p->to_json() : json::Value(nullptr); }

}  // namespace brimlo::progress
