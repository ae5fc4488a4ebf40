#include "core/engine/health_storage.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <functional>
#include <thread>

#include "core/env/clock.h"
#include "core/storage_local.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_storage.h"
#include "tests/support/storage_contract.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

using testing::ContractBackend;
using testing::FaultStorage;
using testing::MemoryStorage;
using testing::StorageContract;
using testing::StorageOp;

INSTANTIATE_TEST_SUITE_P(
    Health, StorageContract,
    ::testing::Values(ContractBackend{"health",
                                      [](const std::filesystem::path& d) -> std::unique_ptr<Storage> {
                                        auto local = std::move(LocalDirStorage::make("local", d / "store")).value();
                                        return std::make_unique<HealthStorage>(std::move(local), Health(d / "home"));
                                      }}),
    testing::contract_name);

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

template <typename T>
std::optional<Error> error_of(const Result<T>& r) {
  if (r.ok()) return std::nullopt;
  return r.error();
}

uint64_t all_calls(const FaultStorage& s) {
  uint64_t n = 0;
  for (auto op : {StorageOp::PutIfAbsent, StorageOp::Get, StorageOp::GetBounded, StorageOp::Exists, StorageOp::List,
                  StorageOp::ListAfter, StorageOp::Delete, StorageOp::GetRange, StorageOp::PutPack})
    n += s.calls(op);
  return n;
}

class HealthStorageTest : public ::testing::Test {
 protected:
  HealthStorageTest() {
    std::filesystem::create_directories(home_.path() / "state");
    auto fault = std::make_unique<FaultStorage>(memory_);
    fault_ = fault.get();
    storage_ = std::make_unique<HealthStorage>(std::move(fault), health_);
  }
  Rest rest() { return health_.lock().file().down.at("nas"); }

  testing::TempDir home_;
  Health health_{home_.path()};
  std::shared_ptr<MemoryStorage> memory_ = std::make_shared<MemoryStorage>("nas");
  FaultStorage* fault_ = nullptr;
  std::unique_ptr<HealthStorage> storage_;
};

TEST_F(HealthStorageTest, TimeOutSkipsEveryLaterOperationWithoutTouchingTheStorage) {
  testing::CapturedLog log;
  fault_->fail_nth(StorageOp::Get, 1, Error::os(ETIMEDOUT, "read chunks/ab/abcd"));
  auto first = storage_->get("chunks/ab/abcd");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().os_error(), ETIMEDOUT) << "the storage's own error comes back unchanged";
  const uint64_t reached = all_calls(*fault_);

  const Bytes x = bytes_of("x");
  const std::vector<std::function<std::optional<Error>()>> ops{
      [&] { return error_of(storage_->get("vault/x")); },
      [&] { return error_of(storage_->exists("vault/x")); },
      [&] { return error_of(storage_->put_if_absent("vault/x", x)); },
      [&] { return error_of(storage_->list_after("vault/", "")); },
      [&] { return error_of(storage_->remove("vault/x")); },
  };
  for (int i = 0; i < 100; ++i) {
    auto e = ops[i % ops.size()]();
    ASSERT_TRUE(e);
    const auto* down = StorageDown::find(*e);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->storage, "nas");
    EXPECT_EQ(e->message(),
              "storage nas is unreachable (read chunks/ab/abcd: Connection timed out); skipped until it answers again");
  }
  EXPECT_EQ(all_calls(*fault_), reached) << "no skipped operation reached the storage";
  EXPECT_EQ(rest().failures, 1u);
  EXPECT_EQ(log.messages(log::Level::Warn),
            std::vector<std::string>{
                "storage unreachable, skipped for the rest of this run: read chunks/ab/abcd: Connection timed out"});
  // Names and texts a caller reads without calling the storage stay as they are.
  EXPECT_EQ(storage_->name(), "nas");
}

TEST_F(HealthStorageTest, AbsentObjectIsASuccessThatEndsTheOutage) {
  fault_->fail_nth(StorageOp::Exists, 1, storage::network_unavailable("nas", "no route to host"));
  EXPECT_FALSE(storage_->exists("vault/x").ok());
  health_.clear_dead();  // the next run
  testing::CapturedLog log;
  auto r = storage_->get("vault/missing");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(health_.lock().file().down.empty());
  EXPECT_EQ(log.messages(log::Level::Info), std::vector<std::string>{"storage answers again"});
  EXPECT_TRUE(load_health_file(health_.path()).down.empty()) << "the end of the outage is saved";
}

TEST_F(HealthStorageTest, OtherErrorsPassThroughAndLeaveNoTrace) {
  fault_->set_fault([](StorageOp, std::string_view key) -> std::optional<Error> {
    return Error::os(EACCES, fmt::format("open {}", key));
  });
  for (int i = 0; i < 3; ++i) {
    auto r = storage_->get("vault/x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().os_error(), EACCES);
  }
  EXPECT_EQ(fault_->calls(StorageOp::Get), 3u);
  EXPECT_FALSE(health_.dead("nas"));
  EXPECT_TRUE(health_.lock().file().down.empty());
}

// Many workers share one storage while it goes down: it is counted once, and
// after that no operation reaches it.
TEST_F(HealthStorageTest, ManyThreadsCountOneFailure) {
  ASSERT_TRUE(*storage_->put_if_absent("vault/x", bytes_of("x")));
  fault_->set_fault([](StorageOp, std::string_view key) -> std::optional<Error> {
    if (key == "vault/bad") return storage::network_unavailable("nas", "connection reset");
    return std::nullopt;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) (void)storage_->get(t == 0 && i == 50 ? "vault/bad" : "vault/x");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(rest().failures, 1u);
  EXPECT_TRUE(health_.dead("nas"));
  const uint64_t before = fault_->calls(StorageOp::Get);
  EXPECT_FALSE(storage_->get("vault/x").ok());
  EXPECT_EQ(fault_->calls(StorageOp::Get), before);
}

}  // namespace
}  // namespace brimlo::engine
