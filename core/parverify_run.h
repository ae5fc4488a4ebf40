// The ordered parallel runner of every check that re-reads stored data: reads
// run on reader threads grouped in lanes (one lane per medium), checks on a
// shared set of verify threads, and results come back to the calling thread
// strictly in job order. At most 256 jobs run ahead of the one the caller
// waits for, and at most 256 MiB of read data waits for checking.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/media.h"

namespace brimlo::parverify {

struct Job {
  size_t item = 0;     // the caller's own index, handed to every stage
  uint32_t lane = 0;   // a lane past the last plan means the last lane
  uint64_t bytes = 0;  // what the read holds in memory; 0: unknown (counts 16 MiB)
};

struct LanePlan {
  uint32_t threads = 1;
  media::Media media = media::Media::Unknown;  // for reports only
};

namespace detail {
void run(std::span<const Job> jobs, std::span<const LanePlan> lanes, const std::function<std::any(size_t)>& read,
         const std::function<std::any(size_t, std::any&&)>& verify,
         const std::function<bool(size_t, std::any&&)>& consume);
}  // namespace detail

// `read` and `verify` run on worker threads, several at once; `consume` runs on
// the calling thread in job order and ends the run early by answering false.
// A failure thrown by `read` or `verify` stops the run and is thrown again here
// once every thread has ended.
template <typename ReadFn, typename VerifyFn, typename ConsumeFn>
void run_ordered(std::span<const Job> jobs, std::span<const LanePlan> lanes, ReadFn read, VerifyFn verify,
                 ConsumeFn consume) {
  using R = decltype(read(size_t{}));
  using V = decltype(verify(size_t{}, std::declval<R&&>()));
  detail::run(
      jobs, lanes, [&](size_t item) { return std::any(std::make_shared<R>(read(item))); },
      [&](size_t item, std::any&& r) {
        return std::any(std::make_shared<V>(verify(item, std::move(*std::any_cast<std::shared_ptr<R>>(r)))));
      },
      [&](size_t item, std::any&& v) { return consume(item, std::move(*std::any_cast<std::shared_ptr<V>>(v))); });
}

}  // namespace brimlo::parverify
