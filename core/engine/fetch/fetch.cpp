#include "core/engine/fetch/fetch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <thread>
#include <utility>

#include "core/crypto.h"
#include "core/hex.h"
#include "core/log.h"

namespace brimlo::engine::fetch {

namespace {

constexpr std::string_view kLog = "brimlo::engine::fetch";
constexpr auto kIdle = std::chrono::seconds(120);
constexpr uint64_t kRunMemory = 100'663'296;
constexpr size_t kMaxWorkers = 32;

double seconds_since(env::MonoTime start) {
  return std::chrono::duration<double>(env::clock().now() - start).count();
}

bool hashes_to(std::span<const uint8_t> bytes, std::string_view object) {
  return hex::encode(crypto::blake3(bytes)) == object;
}

bool stale(const SourceStats& s, env::MonoTime now) {
  return s.samples == 0 || !s.last_ok || now - *s.last_ok >= kIdle;
}

}  // namespace

FetchStats::FetchStats() : period_start_(env::clock().now()) {}

uint32_t FetchStats::window() const {
  std::lock_guard lock(mu_);
  return window_;
}

Side FetchStats::first_side() {
  std::lock_guard lock(mu_);
  const env::MonoTime now = env::clock().now();
  if (last_fetch_ && now - *last_fetch_ > kIdle) {
    window_ = 16;
    growing_ = true;
    last_rate_ = 0;
    balance_ = 0;
    peers_ = {};
    storages_ = {};
  }
  last_fetch_ = now;
  ++fetch_count_;
  if (storages_.rest_until && *storages_.rest_until > now) return Side::Peers;
  if (peers_.rest_until && *peers_.rest_until > now) return Side::Storages;
  if (stale(peers_, now)) return Side::Peers;
  if (stale(storages_, now)) return fetch_count_ % 16 == 0 ? Side::Storages : Side::Peers;
  const double s = 1.0 / std::max(storages_.mean_secs, 0.0001);
  const double p = 1.25 / std::max(peers_.mean_secs, 0.0001);
  balance_ += s / (s + p);
  if (balance_ >= 1) {
    balance_ -= 1;
    return Side::Storages;
  }
  return Side::Peers;
}

void FetchStats::record(Side side, bool ok, uint64_t bytes, double secs) {
  std::lock_guard lock(mu_);
  const env::MonoTime now = env::clock().now();
  SourceStats& s = side == Side::Peers ? peers_ : storages_;
  if (!ok) {
    const uint32_t limit = side == Side::Peers ? 4 : 2;
    if (++s.failures >= limit) {
      s.rest_until = now + (side == Side::Peers ? std::chrono::seconds(10) : std::chrono::seconds(30));
      s.failures = 0;
    }
    return;
  }
  s.mean_secs = s.samples == 0 ? secs : 0.2 * secs + 0.8 * s.mean_secs;
  s.last_ok = now;
  ++s.samples;
  s.failures = 0;
  period_bytes_ += bytes;
  ++period_fetches_;

  const double elapsed = std::chrono::duration<double>(now - period_start_).count();
  if (elapsed < 0.5 || period_fetches_ < 8) return;
  const double rate = static_cast<double>(period_bytes_) / elapsed;
  if (last_rate_ > 0 && rate < 0.95 * last_rate_) growing_ = !growing_;
  if (growing_) {
    window_ = std::min<uint32_t>(window_ + 4, 32);
    if (window_ == 32) growing_ = false;
  } else {
    window_ = std::max<uint32_t>(window_ - 4, 8);
    if (window_ == 8) growing_ = true;
  }
  log::debug(kLog, "fetch: {:.1} MB/s, window {} peers {:.3}s ({}) storages {:.3}s ({})", rate / 1e6, window_,
             peers_.mean_secs, peers_.samples, storages_.mean_secs, storages_.samples);
  last_rate_ = rate;
  period_start_ = now;
  period_bytes_ = 0;
  period_fetches_ = 0;
}

std::optional<Sealed> from_peers(const ObjectPeers& peers, std::string_view object, FetchStats& stats) {
  const env::MonoTime start = env::clock().now();
  auto bytes = peers.get(object);
  const bool ok = bytes && hashes_to(*bytes, object);
  stats.record(Side::Peers, ok, ok ? bytes->size() : 0, seconds_since(start));
  if (!ok) return std::nullopt;
  return Sealed{std::move(*bytes), true};
}

Fetched from_storages(std::string_view object, std::span<const NamedStorage> storages, FetchStats& stats) {
  const env::MonoTime start = env::clock().now();
  const std::string key = storage::chunk_key(object);
  std::optional<Error> pool_error;
  std::optional<Error> first_error;
  for (const auto& named : storages) {
    Result<std::optional<Bytes>> got = Error("");
    try {
      got = named.storage->get_bounded(key, kMaxSealedBytes);
    } catch (...) {
      got = Error(fmt::format("{}: internal error while handling the object", key));
    }
    if (!got.ok()) {
      if (got.error().has(ErrorKind::PoolError)) {
        if (!pool_error) pool_error = got.error();
      } else {
        log::debug(kLog, {log::kv("storage", named.name)}, "{} not read, trying the next storage: {}", key,
                   got.error().full());
        if (!first_error) first_error = got.error();
      }
      continue;
    }
    if (!got->has_value() || !hashes_to(**got, object)) continue;
    const uint64_t size = (*got)->size();
    stats.record(Side::Storages, true, size, seconds_since(start));
    return Sealed{std::move(**got), false};
  }
  stats.record(Side::Storages, false, 0, seconds_since(start));
  if (pool_error) return PoolFailed{std::move(*pool_error)};
  if (first_error) return Failed{std::move(*first_error)};
  return Missing{};
}

Fetched fetch_object(const ObjectPeers* peers, std::string_view object, std::span<const NamedStorage> storages,
                     FetchStats& stats) {
  if (!peers || peers->empty()) return from_storages(object, storages, stats);
  const Side first = storages.empty() ? Side::Peers : stats.first_side();
  if (first == Side::Peers) {
    if (auto sealed = from_peers(*peers, object, stats)) return std::move(*sealed);
    return from_storages(object, storages, stats);
  }
  Fetched stored = from_storages(object, storages, stats);
  if (std::holds_alternative<Sealed>(stored)) return stored;
  if (auto sealed = from_peers(*peers, object, stats)) return std::move(*sealed);
  return stored;
}

Status fetch_in_order(std::span<const manifest::ChunkRef> blocks, const ObjectPeers* peers,
                      std::span<const NamedStorage> storages, FetchStats& stats, const Consumer& consume) {
  const size_t n = blocks.size();
  if (n == 0) return {};
  uint64_t largest = 1;
  for (const auto& b : blocks) largest = std::max(largest, b.size);
  const size_t cap = static_cast<size_t>(std::clamp<uint64_t>(kRunMemory / largest, 2, 32));

  struct Window {
    std::mutex mu;
    std::condition_variable cv;
    size_t next = 0;
    size_t handed = 0;
    size_t in_flight = 0;
    std::map<size_t, Fetched> done;
    bool stop = false;
  } w;

  auto work = [&] {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(w.mu);
        for (;;) {
          if (w.stop || w.next >= n) return;
          const size_t limit = std::min<size_t>(cap, stats.window());
          if (w.next < w.handed + limit && w.in_flight < limit) break;
          w.cv.wait(lock);
        }
        index = w.next++;
        ++w.in_flight;
      }
      Fetched result = Missing{};
      try {
        result = fetch_object(peers, blocks[index].object.str(), storages, stats);
      } catch (...) {
        result = Failed{Error("chunk fetch panicked")};
      }
      {
        std::lock_guard lock(w.mu);
        w.done.insert_or_assign(index, std::move(result));
        --w.in_flight;
      }
      w.cv.notify_all();
    }
  };

  Status outcome;
  {
    std::vector<std::jthread> workers;
    const size_t count = std::min(n, kMaxWorkers);
    workers.reserve(count);
    for (size_t i = 0; i < count; ++i) workers.emplace_back(work);
    for (size_t k = 0; k < n; ++k) {
      std::optional<Fetched> result;
      {
        std::unique_lock lock(w.mu);
        w.cv.wait(lock, [&] { return w.done.contains(k); });
        auto node = w.done.extract(k);
        result.emplace(std::move(node.mapped()));
        w.handed = k + 1;
      }
      w.cv.notify_all();
      outcome = consume(k, blocks[k], std::move(*result));
      if (!outcome.ok()) break;
    }
    {
      std::lock_guard lock(w.mu);
      w.stop = true;
    }
    w.cv.notify_all();
  }  // the workers are joined here
  return outcome;
}

}  // namespace brimlo::engine::fetch
