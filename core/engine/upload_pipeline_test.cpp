#include "core/engine/upload_pipeline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "core/engine/health.h"
#include "core/packs.h"
#include "core/pool_files.h"

namespace brimlo::engine::upload {
namespace {

// A storage that keeps what it is given and can fail its n-th built pack.
class PackSink final : public Storage {
 public:
  PackSink(std::string name, uint64_t target) : name_(std::move(name)), target_(target) {}

  std::string name() const override { return name_; }
  Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) override {
    std::lock_guard lock(mu_);
    return objects_.emplace(std::string(key), Bytes(bytes.begin(), bytes.end())).second;
  }
  Result<std::optional<Bytes>> get_bounded(std::string_view, uint64_t) override { return std::optional<Bytes>(); }
  Result<bool> exists(std::string_view key) override {
    std::lock_guard lock(mu_);
    return objects_.contains(std::string(key));
  }
  Status remove(std::string_view) override { return {}; }
  Result<std::vector<std::string>> list_after(std::string_view, std::string_view) override {
    return std::vector<std::string>{};
  }
  Result<std::vector<bool>> put_pack(std::span<const PackItem> items) override {
    std::lock_guard lock(mu_);
    ++put_pack_calls;
    if (fail) return *fail;
    std::vector<bool> flags;
    for (const auto& [object, bytes] : items) flags.push_back(objects_.emplace(object, bytes).second);
    return flags;
  }
  Result<std::optional<std::vector<bool>>> put_built_pack(std::string_view name, std::span<const uint8_t>,
                                                          std::span<const PackMember> members) override {
    std::lock_guard lock(mu_);
    if (!takes_built) return std::optional<std::vector<bool>>();
    if (++built_calls == fail_built_at || (fail && fail_built_at == 0)) return *fail;
    packs.emplace_back(name);
    std::vector<bool> flags;
    for (const auto& [object, loc] : members) flags.push_back(objects_.emplace(object, Bytes{}).second);
    return std::optional<std::vector<bool>>(std::move(flags));
  }
  uint64_t pack_target() const override { return target_; }

  bool takes_built = true;
  uint64_t fail_built_at = 0;  // 0: with `fail` set, every call fails
  std::optional<Error> fail;
  uint64_t built_calls = 0;
  uint64_t put_pack_calls = 0;
  std::vector<std::string> packs;

 private:
  std::string name_;
  uint64_t target_;
  std::mutex mu_;
  std::map<std::string, Bytes> objects_;
};

Job job(std::vector<std::string> targets, char object, size_t size) {
  return Job{std::move(targets), std::string(64, 'c'), std::string(64, object), Bytes(size, uint8_t(object))};
}

struct Collected {
  std::vector<Done> done;
  std::optional<Error> first;
};

// Submits the jobs, ends the submission and collects every outcome in order.
Collected run(std::vector<PackSink*> sinks, std::vector<Job> jobs, uint64_t budget = 128 << 20) {
  std::vector<Target> targets;
  for (auto* s : sinks) targets.push_back({s->name(), s});
  Collected out;
  auto p = Pipeline::start(targets, budget, 8, [&](Done d, std::optional<Error>& first) {
    if (!d.outcome.ok() && !first && !d.outcome.error().has(ErrorKind::StorageDown)) first = d.outcome.error();
    out.done.push_back(std::move(d));
  });
  EXPECT_TRUE(p.ok());
  for (auto& j : jobs)
    if (!(*p)->submit(std::move(j))) break;
  (void)(*p)->end_submission();
  (*p)->close();
  while ((*p)->wait_result(std::chrono::milliseconds(500)) != Pipeline::Wait::Finished) {
  }
  (*p)->join();
  out.first = (*p)->first_error();
  return out;
}

std::vector<std::pair<char, bool>> written_on(const Collected& r, const std::string& storage) {
  std::vector<std::pair<char, bool>> out;
  for (const auto& d : r.done)
    if (d.storage == storage) out.emplace_back(d.object[0], d.outcome.ok() && *d.outcome);
  return out;
}

TEST(UploadPipeline, RepeatedBlockIsWrittenOncePerStorageOfTheSet) {
  PackSink a("a", packs::kClasses[1]), b("b", packs::kClasses[1]);
  const Collected r = run({&a, &b}, {job({"a", "b"}, 'x', 1000), job({"a", "b"}, 'y', 2000), job({"b", "a"}, 'x', 1000)});
  const std::vector<std::pair<char, bool>> expected{{'x', true}, {'y', true}, {'x', false}};
  EXPECT_EQ(written_on(r, "a"), expected);
  EXPECT_EQ(written_on(r, "b"), expected);
  EXPECT_EQ(a.packs, b.packs) << "one pack built, written to both";
  EXPECT_EQ(a.packs.size(), 1u);
  EXPECT_FALSE(r.first);
}

TEST(UploadPipeline, StorageWithoutPackingGetsEachBlockInItsOwnBatch) {
  PackSink plain("plain", 0);
  const Collected r = run({&plain}, {job({"plain"}, 'x', 10), job({"plain"}, 'y', 10), job({"plain"}, 'z', 10)});
  EXPECT_EQ(plain.put_pack_calls, 3u);
  EXPECT_EQ(written_on(r, "plain").size(), 3u);
}

// A storage failing its second pack of a batch: every block of the batch
// fails there, its first pack stays, and the other storage is unaffected.
TEST(UploadPipeline, FailureAfterTheFirstPackFailsTheWholeBatchOnThatStorage) {
  PackSink a("a", packs::kClasses[0]), b("b", packs::kClasses[0]);
  a.fail = Error("disk on fire");
  a.fail_built_at = 2;
  const Collected r = run({&a, &b}, {job({"a", "b"}, 'x', 150000), job({"a", "b"}, 'y', 150000),
                               job({"a", "b"}, 'z', 150000)});
  EXPECT_EQ(a.packs.size(), 1u);
  EXPECT_EQ(b.packs.size(), 3u);
  size_t failed_on_a = 0;
  for (const auto& d : r.done)
    if (d.storage == "a") failed_on_a += !d.outcome.ok();
  EXPECT_EQ(failed_on_a, 3u);
  EXPECT_EQ(written_on(r, "b"), (std::vector<std::pair<char, bool>>{{'x', true}, {'y', true}, {'z', true}}));
  ASSERT_TRUE(r.first);
  EXPECT_EQ(r.first->message(), "disk on fire");
}

// Each failure comes back as its own error of the kind the recording step
// classifies by; a storage that takes no built packs gets the members.
TEST(UploadPipeline, FailuresKeepTheirKindPerJob) {
  struct Case {
    Error failure;
    ErrorKind kind;
  };
  const std::vector<Case> cases{
      {Error::os(ECONNREFUSED, "connect"), ErrorKind::StorageDown},
      {PoolError::needs_disk("Blue", "d1", "home").error(), ErrorKind::PoolError},
      {Error(std::string("no space"), ErrorKind::LowSpace), ErrorKind::LowSpace},
      {Error("refused"), ErrorKind::None},
  };
  for (const Case& c : cases) {
    PackSink down("down", packs::kClasses[1]), up("up", packs::kClasses[1]);
    down.takes_built = false;
    down.fail = c.failure;
    const Collected r = run({&down, &up}, {job({"down", "up"}, 'x', 100), job({"down", "up"}, 'y', 100)});
    for (const auto& d : r.done) {
      if (d.storage == "up") {
        EXPECT_TRUE(d.outcome.ok() && *d.outcome);
        continue;
      }
      ASSERT_FALSE(d.outcome.ok());
      if (c.kind != ErrorKind::None) {
        EXPECT_TRUE(d.outcome.error().has(c.kind)) << d.outcome.error().full();
      }
    }
    EXPECT_EQ(written_on(r, "down").size(), 2u);
    EXPECT_EQ(down.put_pack_calls, 1u) << "members handed over when built packs are declined";
  }
}

TEST(UploadPipeline, BlockHeavierThanTheBudgetPassesWhenNothingElseIsInFlight) {
  PackSink a("a", 0);
  const Collected r = run({&a}, {job({"a"}, 'x', 5000), job({"a"}, 'y', 5000)}, 1000);
  EXPECT_EQ(written_on(r, "a"), (std::vector<std::pair<char, bool>>{{'x', true}, {'y', true}}));
}

TEST(UploadPipeline, MemoryBudgetFollowsThePackTargets) {
  EXPECT_EQ(memory_budget({}), 128u << 20);
  EXPECT_EQ(memory_budget({0, 64u << 20}), 2 * (65u << 20) + (64u << 20)) << "each storage counts at least 1 MiB";
  EXPECT_EQ(memory_budget({256u << 20, 256u << 20}), 768u << 20);
}

}  // namespace
}  // namespace brimlo::engine::upload
