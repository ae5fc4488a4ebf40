// A fixed set of worker threads taking tasks from one queue. Callers keep the
// futures of what they submit and consume them in their own order, so that
// the output does not depend on which thread finished first.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace brimlo::engine {

class WorkPool {
 public:
  explicit WorkPool(size_t threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  template <typename F>
  auto submit(F&& work) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto future = task->get_future();
    push([task] { (*task)(); });
    return future;
  }

  // The threads a pool for CPU work should have on this machine: at least 2.
  static size_t default_threads();

 private:
  void push(std::function<void()> task);
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace brimlo::engine
