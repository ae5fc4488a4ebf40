#include "core/parverify_run.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace brimlo::parverify::detail {
namespace {

constexpr uint64_t kWindow = 256;
constexpr uint64_t kMaxBytes = 268'435'456;
constexpr uint64_t kUnknownWeight = 16'777'216;

uint64_t weight(const Job& j) { return j.bytes == 0 ? kUnknownWeight : j.bytes; }

}  // namespace

void run(std::span<const Job> jobs, std::span<const LanePlan> plans, const std::function<std::any(size_t)>& read,
         const std::function<std::any(size_t, std::any&&)>& verify,
         const std::function<bool(size_t, std::any&&)>& consume) {
  size_t lane_count = std::max<size_t>(plans.size(), 1);
  std::vector<std::deque<size_t>> lanes(lane_count);
  for (size_t i = 0; i < jobs.size(); ++i) lanes[std::min<size_t>(jobs[i].lane, lane_count - 1)].push_back(i);
  std::vector<size_t> readers(lane_count, 0);
  size_t total_readers = 0;
  for (size_t k = 0; k < lane_count; ++k) {
    if (lanes[k].empty()) continue;
    size_t want = k < plans.size() ? std::max<size_t>(plans[k].threads, 1) : 1;
    readers[k] = std::min(want, lanes[k].size());
    total_readers += readers[k];
  }
  unsigned procs = std::thread::hardware_concurrency();
  size_t verifiers = std::max<size_t>(1, std::min<size_t>(procs == 0 ? 2 : procs, total_readers));

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<size_t, std::any>> ready;
  std::map<size_t, std::any> done;
  size_t next = 0;
  uint64_t in_flight = 0;
  size_t readers_left = total_readers;
  std::exception_ptr failure;
  bool stop = false;

  auto reader = [&](size_t lane) {
    std::unique_lock lock(mu);
    for (;;) {
      if (stop || lanes[lane].empty()) break;
      size_t e = lanes[lane].front();
      size_t earliest = e;
      for (const auto& q : lanes)
        if (!q.empty()) earliest = std::min(earliest, q.front());
      bool room = false;
      if (e < next + kWindow && ready.size() < total_readers + 2 * verifiers) {
        if (e == earliest) room = in_flight == 0 || in_flight + weight(jobs[e]) <= kMaxBytes;
        else room = in_flight + weight(jobs[e]) + weight(jobs[earliest]) <= kMaxBytes;
      }
      if (!room) {
        cv.wait(lock);
        continue;
      }
      lanes[lane].pop_front();
      in_flight += weight(jobs[e]);
      lock.unlock();
      std::any result;
      std::exception_ptr err;
      try {
        result = read(jobs[e].item);
      } catch (...) {
        err = std::current_exception();
      }
      lock.lock();
      if (err) {
        in_flight -= weight(jobs[e]);
        stop = true;
        if (!failure) failure = err;
        break;
      }
      ready.emplace_back(e, std::move(result));
      cv.notify_all();
    }
    --readers_left;
    cv.notify_all();
  };

  auto verifier = [&] {
    std::unique_lock lock(mu);
    for (;;) {
      while (ready.empty() && readers_left > 0) cv.wait(lock);
      if (ready.empty()) return;
      auto [e, r] = std::move(ready.front());
      ready.pop_front();
      lock.unlock();
      std::any result;
      std::exception_ptr err;
      try {
        result = verify(jobs[e].item, std::move(r));
      } catch (...) {
        err = std::current_exception();
      }
      lock.lock();
      in_flight -= weight(jobs[e]);
      if (err) {
        stop = true;
        if (!failure) failure = err;
      } else if (!stop) {
        done.emplace(e, std::move(result));
      }
      cv.notify_all();
    }
  };

  std::vector<std::thread> threads;
  for (size_t k = 0; k < lane_count; ++k)
    for (size_t r = 0; r < readers[k]; ++r) threads.emplace_back(reader, k);
  for (size_t v = 0; v < verifiers; ++v) threads.emplace_back(verifier);

  {
    std::unique_lock lock(mu);
    while (next < jobs.size() && !failure) {
      auto it = done.find(next);
      if (it == done.end()) {
        cv.wait(lock);
        continue;
      }
      std::any result = std::move(it->second);
      done.erase(it);
      size_t e = next++;
      lock.unlock();
      cv.notify_all();
      bool more = consume(jobs[e].item, std::move(result));
      lock.lock();
      if (!more) {
        stop = true;
        done.clear();
        break;
      }
    }
    stop = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace brimlo::parverify::detail
