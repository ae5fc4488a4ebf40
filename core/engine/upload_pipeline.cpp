#include "core/engine/upload_pipeline.h"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

#include "core/engine/health.h"
#include "core/packs.h"
#include "core/pool_files.h"
#include "core/storage_wrappers.h"

namespace brimlo::engine::upload {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr size_t kChannelPlaces = 16;
constexpr uint64_t kSmallPackCap = 64 * kMiB;
constexpr uint64_t kLargePackCap = 256 * kMiB;

using Outcomes = std::vector<std::optional<Result<bool>>>;

uint64_t sum_sizes(const std::vector<JobRef>& jobs) {
  uint64_t total = 0;
  for (const auto& j : jobs) total += j->bytes.size();
  return total;
}

void fail_all(Outcomes& out, const Error& failure, std::string_view storage) {
  for (auto& o : out) o.emplace(fan_out(failure, storage));
}

// Writes the batch's built packs to one storage of its set.
Outcomes write_to_set(Storage& storage, const std::vector<JobRef>& jobs, const std::vector<std::vector<size_t>>& packs,
                      const std::vector<packs::BuiltPack>& built) {
  Outcomes out(jobs.size());
  for (size_t p = 0; p < packs.size(); ++p) {
    const packs::BuiltPack& pack = built[p];
    auto taken = storage.put_built_pack(pack.name, pack.bytes, pack.members);
    Result<std::vector<bool>> flags = std::vector<bool>{};
    if (!taken.ok()) {
      flags = std::move(taken).error();
    } else if (taken->has_value()) {
      flags = std::move(**taken);
    } else {
      std::vector<PackItem> items;
      items.reserve(packs[p].size());
      for (size_t i : packs[p]) items.emplace_back(jobs[i]->object, jobs[i]->bytes);
      flags = storage.put_pack(items);
    }
    if (!flags.ok()) {
      fail_all(out, flags.error(), storage.name());
      return out;
    }
    for (size_t k = 0; k < packs[p].size() && k < flags->size(); ++k) out[packs[p][k]].emplace((*flags)[k]);
  }
  for (auto& o : out)
    if (!o) o.emplace(false);  // a repeated object, written once
  return out;
}

}  // namespace

uint64_t memory_budget(const std::vector<uint64_t>& pack_targets) {
  uint64_t sum = 0;
  for (uint64_t t : pack_targets) sum += std::max(t, kMiB);
  return std::clamp<uint64_t>(2 * sum + 64 * kMiB, 128 * kMiB, 768 * kMiB);
}

Error fan_out(const Error& failure, std::string_view storage) {
  if (failure.has(ErrorKind::LowSpace)) return failure;
  if (storage::is_network_error(failure)) return StorageDown{std::string(storage), failure.full()}.error();
  if (pool_error(failure)) return failure;
  return Error(failure.full());
}

Pipeline::Pipeline(std::vector<Target> targets, uint64_t budget, Apply apply)
    : targets_(std::move(targets)), budget_(budget), apply_(std::move(apply)) {}

Result<std::unique_ptr<Pipeline>> Pipeline::start(std::vector<Target> targets, uint64_t budget, size_t workers,
                                                  Apply apply) {
  std::unique_ptr<Pipeline> p(new Pipeline(std::move(targets), budget, std::move(apply)));
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) {
    try {
      {
        std::lock_guard lock(p->batch_mu_);
        ++p->live_workers_;
      }
      p->threads_.emplace_back([raw = p.get()] { raw->worker(); });
    } catch (const std::system_error&) {
      {
        std::lock_guard lock(p->batch_mu_);
        --p->live_workers_;
      }
      p->close();
      p->join();
      return Error("failed to spawn thread");
    }
  }
  return p;
}

Pipeline::~Pipeline() {
  close();
  join();
}

void Pipeline::apply_waiting() {
  std::deque<Done> ready;
  {
    std::lock_guard lock(result_mu_);
    ready.swap(results_);
  }
  for (auto& d : ready) apply_(std::move(d), first_error_);
}

bool Pipeline::send(Key key, Batch batch) {
  std::unique_lock lock(batch_mu_);
  batch_cv_.wait(lock, [&] { return batches_.size() < kChannelPlaces || live_workers_ == 0 || closed_; });
  if (live_workers_ == 0 || closed_) return false;
  batches_.emplace_back(std::move(key), std::move(batch));
  batch_cv_.notify_all();
  return true;
}

bool Pipeline::submit(Job job) {
  apply_waiting();
  if (first_error_) return false;
  Key key_all;
  for (size_t i = 0; i < targets_.size(); ++i)
    if (std::find(job.targets.begin(), job.targets.end(), targets_[i].name) != job.targets.end()) key_all.push_back(i);
  if (key_all.empty()) return true;
  const uint64_t size = job.bytes.size();
  const uint64_t weight = size * key_all.size();
  {
    std::unique_lock lock(weight_mu_);
    if (in_flight_ > 0 && in_flight_ + weight > budget_) {
      lock.unlock();
      if (!end_submission()) return false;
      lock.lock();
      weight_cv_.wait(lock, [&] { return in_flight_ == 0 || in_flight_ + weight <= budget_; });
    }
    in_flight_ += weight;
  }
  JobRef ref = std::make_shared<const Job>(std::move(job));
  // One key per pack target, in ascending order of pack target.
  std::map<uint64_t, Key> by_target;
  for (size_t i : key_all) by_target[targets_[i].storage->pack_target()].push_back(i);
  for (auto& [pack_target, key] : by_target) {
    const uint64_t t = std::max<uint64_t>(pack_target, 1);
    Group& group = groups_[key];
    group.jobs.push_back(ref);
    group.total += size;
    if (group.total < t + std::min(t, packs::kMaxMember)) continue;
    std::vector<uint64_t> sizes;
    for (const auto& j : group.jobs) sizes.push_back(j->bytes.size());
    const auto packed = packs::first_fit_decreasing(sizes, t);
    if (packed.empty()) continue;
    std::set<size_t> first(packed.front().begin(), packed.front().end());
    Batch batch;
    std::vector<JobRef> rest;
    for (size_t i = 0; i < group.jobs.size(); ++i) (first.contains(i) ? batch.jobs : rest).push_back(group.jobs[i]);
    const uint64_t cut = sum_sizes(batch.jobs);
    group.jobs = std::move(rest);
    group.total -= cut;
    batch.weight = key.size() * cut;
    if (!send(key, std::move(batch))) return false;
  }
  return true;
}

bool Pipeline::end_submission() {
  apply_waiting();
  if (first_error_) return false;
  for (auto it = groups_.begin(); it != groups_.end();) {
    if (it->second.jobs.empty()) {
      it = groups_.erase(it);
      continue;
    }
    Batch batch;
    batch.weight = it->first.size() * it->second.total;
    batch.jobs = it->second.jobs;
    if (!send(it->first, std::move(batch))) return false;
    it = groups_.erase(it);
  }
  return true;
}

std::vector<std::pair<Key, std::vector<JobRef>>> Pipeline::take_groups() {
  std::vector<std::pair<Key, std::vector<JobRef>>> out;
  for (auto& [key, group] : groups_)
    if (!group.jobs.empty()) out.emplace_back(key, std::move(group.jobs));
  groups_.clear();
  return out;
}

void Pipeline::close() {
  std::lock_guard lock(batch_mu_);
  closed_ = true;
  batch_cv_.notify_all();
}

Pipeline::Wait Pipeline::wait_result(std::chrono::milliseconds limit) {
  std::unique_lock lock(result_mu_);
  auto finished = [&] {
    std::lock_guard workers(batch_mu_);
    return live_workers_ == 0;
  };
  if (results_.empty()) {
    if (finished()) return Wait::Finished;
    result_cv_.wait_for(lock, limit, [&] { return !results_.empty() || finished(); });
    if (results_.empty()) return finished() ? Wait::Finished : Wait::TimedOut;
  }
  Done d = std::move(results_.front());
  results_.pop_front();
  lock.unlock();
  apply_(std::move(d), first_error_);
  return Wait::Got;
}

void Pipeline::join() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void Pipeline::finish_weight(uint64_t weight) {
  {
    std::lock_guard lock(weight_mu_);
    in_flight_ -= std::min(in_flight_, weight);
  }
  weight_cv_.notify_all();
}

void Pipeline::worker() {
  for (;;) {
    std::pair<Key, Batch> next;
    {
      std::unique_lock lock(batch_mu_);
      batch_cv_.wait(lock, [&] { return !batches_.empty() || closed_; });
      if (batches_.empty()) {
        --live_workers_;
        batch_cv_.notify_all();
        lock.unlock();
        // Wakes a caller waiting for results, so that it sees the end.
        std::lock_guard results(result_mu_);
        result_cv_.notify_all();
        return;
      }
      next = std::move(batches_.front());
      batches_.pop_front();
      batch_cv_.notify_all();
    }
    run_batch(next.first, next.second);
    finish_weight(next.second.weight);
  }
}

void Pipeline::run_batch(const Key& key, const Batch& batch) {
  const auto& jobs = batch.jobs;
  std::vector<Outcomes> per_storage(key.size());
  if (key.size() == 1) {
    Storage& storage = *targets_[key[0]].storage;
    std::vector<PackItem> items;
    items.reserve(jobs.size());
    for (const auto& j : jobs) items.emplace_back(j->object, j->bytes);
    Outcomes out(jobs.size());
    auto flags = storage.put_pack(items);
    if (!flags.ok()) {
      fail_all(out, flags.error(), storage.name());
    } else {
      for (size_t i = 0; i < jobs.size() && i < flags->size(); ++i) out[i].emplace((*flags)[i]);
    }
    per_storage[0] = std::move(out);
  } else {
    std::vector<size_t> distinct;
    std::set<std::string_view> seen;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (seen.insert(jobs[i]->object).second) distinct.push_back(i);
    const uint64_t t = targets_[key[0]].storage->pack_target();
    const uint64_t capacity = std::min(std::max<uint64_t>(t, 1), t <= kSmallPackCap ? kSmallPackCap : kLargePackCap);
    std::vector<uint64_t> sizes;
    for (size_t i : distinct) sizes.push_back(jobs[i]->bytes.size());
    std::vector<std::vector<size_t>> packs_of = packs::first_fit_decreasing(sizes, capacity);
    for (auto& p : packs_of) {
      for (size_t& i : p) i = distinct[i];
      std::sort(p.begin(), p.end());
    }
    std::sort(packs_of.begin(), packs_of.end());
    std::vector<packs::BuiltPack> built;
    built.reserve(packs_of.size());
    for (const auto& p : packs_of) {
      std::vector<packs::Member> members;
      for (size_t i : p) members.push_back({jobs[i]->object, jobs[i]->bytes});
      built.push_back(packs::build(members, std::max<uint64_t>(t, 1)));
    }
    std::vector<std::thread> writers;
    std::vector<std::optional<Outcomes>> written(key.size());
    for (size_t s = 0; s < key.size(); ++s) {
      Storage* storage = targets_[key[s]].storage;
      try {
        writers.emplace_back([&, s, storage] {
          try {
            written[s] = write_to_set(*storage, jobs, packs_of, built);
          } catch (...) {
            written[s].reset();
          }
        });
      } catch (const std::system_error&) {
        writers.emplace_back();  // never started: counted as stopped below
      }
    }
    for (size_t s = 0; s < key.size(); ++s) {
      if (writers[s].joinable()) writers[s].join();
      if (written[s]) {
        per_storage[s] = std::move(*written[s]);
      } else {
        const std::string& name = targets_[key[s]].name;
        per_storage[s] = Outcomes(jobs.size());
        fail_all(per_storage[s], Error::fmt("the writer of storage {} stopped", name), name);
      }
    }
  }
  std::lock_guard lock(result_mu_);
  for (size_t s = 0; s < key.size(); ++s) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (!per_storage[s][i]) break;
      results_.push_back(Done{targets_[key[s]].name, jobs[i]->chunk, jobs[i]->object, std::move(*per_storage[s][i]),
                              jobs[i]->bytes.size()});
    }
  }
  result_cv_.notify_all();
}

}  // namespace brimlo::engine::upload
