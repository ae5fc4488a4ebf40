// The upload pipeline: blocks bound for the same set of storages are gathered
// into groups until a pack's worth is there; worker threads take batches from
// a bounded channel, build each pack once and write it to every storage of the
// set in parallel; every (storage, block) outcome comes back to the calling
// thread, which alone records it. A budget on the bytes in flight (each block
// counted once per storage it goes to) keeps memory bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/storage.h"

namespace brimlo::engine::upload {

// One block to write.
struct Job {
  std::vector<std::string> targets;  // names of the storages that must receive it
  std::string chunk;                 // chunk id, lower-case hex
  std::string object;                // object name, lower-case hex
  Bytes bytes;                       // the sealed block
};
using JobRef = std::shared_ptr<const Job>;

struct Batch {
  std::vector<JobRef> jobs;
  uint64_t weight = 0;  // storages of the batch times the jobs' sizes
};

// One outcome of one job on one storage: written now (true), held already or a
// repeat within the batch (false), or the write's error.
struct Done {
  std::string storage;
  std::string chunk;
  std::string object;
  Result<bool> outcome = false;
  uint64_t size = 0;
};

// An open storage as the pipeline sees it, in the upload's storage order.
struct Target {
  std::string name;
  Storage* storage = nullptr;
};

// Storage indices, ascending.
using Key = std::vector<size_t>;

class Pipeline {
 public:
  // Records one outcome on the calling thread; may set the first error.
  using Apply = std::function<void(Done, std::optional<Error>& first_error)>;

  // Starts `workers` threads; fails with "failed to spawn thread".
  static Result<std::unique_ptr<Pipeline>> start(std::vector<Target> targets, uint64_t budget, size_t workers,
                                                 Apply apply);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Hands one job on; false means stop.
  bool submit(Job job);
  // Sends every group; false means stop (the groups left stay).
  bool end_submission();
  // Takes the groups not sent: for each, its storages and its jobs.
  std::vector<std::pair<Key, std::vector<JobRef>>> take_groups();
  // Closes the batch channel: the workers finish what is queued, then end.
  void close();
  enum class Wait { Got, TimedOut, Finished };
  // Applies at most one result, waiting up to `limit`; `Finished` once every
  // worker ended and no result is left.
  Wait wait_result(std::chrono::milliseconds limit);
  // Waits for every worker; results not yet applied are dropped.
  void join();
  const std::optional<Error>& first_error() const { return first_error_; }

 private:
  struct Group {
    std::vector<JobRef> jobs;
    uint64_t total = 0;
  };
  Pipeline(std::vector<Target> targets, uint64_t budget, Apply apply);

  void apply_waiting();
  bool send(Key key, Batch batch);
  void worker();
  void run_batch(const Key& key, const Batch& batch);
  void finish_weight(uint64_t weight);

  std::vector<Target> targets_;
  uint64_t budget_;
  Apply apply_;
  std::optional<Error> first_error_;
  std::map<Key, Group> groups_;

  std::mutex weight_mu_;
  std::condition_variable weight_cv_;
  uint64_t in_flight_ = 0;

  std::mutex batch_mu_;
  std::condition_variable batch_cv_;
  std::deque<std::pair<Key, Batch>> batches_;
  bool closed_ = false;
  size_t live_workers_ = 0;

  std::mutex result_mu_;
  std::condition_variable result_cv_;
  std::deque<Done> results_;

  std::vector<std::thread> threads_;
};

// The pipeline's memory budget for storages with these pack targets: twice
// their sum (each at least 1 MiB) plus 64 MiB, kept within 128 and 768 MiB.
uint64_t memory_budget(const std::vector<uint64_t>& pack_targets);

// One storage failure as its own error for each job, keeping what the
// recording step classifies by: low space, network (as `StorageDown`), pool.
Error fan_out(const Error& failure, std::string_view storage);

}  // namespace brimlo::engine::upload
