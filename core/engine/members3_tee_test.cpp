#include "core/engine/members3_tee.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/memory_storage.h"

namespace brimlo::engine::members3 {
namespace {

using testing::CapturedLog;
using testing::FaultStorage;
using testing::MemoryStorage;
using testing::StorageOp;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Tee, KeepsOnlyRecordObjectsItReturns) {
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {"vault/devices/ab/0000000000000001-0.rec", true},
      {"vault/x.rec", true},
      {"vault/devices/ab/0000000000000001-0.enc", false},
      {"ledger/ab/0000000000000001.rec", false},
      {".rec", false},
  };
  for (const auto& c : cases) {
    MemoryStorage inner("s1"), mirror("records3");
    ASSERT_TRUE(inner.put_if_absent(c.name, bytes("fresh")).ok());
    Tee tee(inner, mirror);
    auto got = tee.get(c.name);
    ASSERT_TRUE(got.ok() && got->has_value()) << c.name;
    EXPECT_EQ(mirror.exists(c.name).value(), c.kept) << c.name;
  }

  // A copy already in the mirror stays as it is.
  MemoryStorage inner("s1"), mirror("records3");
  const std::string name = "vault/x-0.rec";
  ASSERT_TRUE(inner.put_if_absent(name, bytes("storage")).ok());
  ASSERT_TRUE(mirror.put_if_absent(name, bytes("mirror")).ok());
  Tee tee(inner, mirror);
  ASSERT_TRUE(tee.get_bounded(name, 100).ok());
  EXPECT_EQ(mirror.get(name).value(), bytes("mirror"));
}

TEST(Tee, RangeIsCutFromTheWholeObjectAndKept) {
  MemoryStorage inner("s1"), mirror("records3");
  const std::string name = "vault/r-0.rec";
  ASSERT_TRUE(inner.put_if_absent(name, bytes("abcdef")).ok());
  Tee tee(inner, mirror);
  EXPECT_EQ(tee.get_range(name, 2, 3).value(), bytes("cde"));
  EXPECT_EQ(tee.get_range(name, 4, UINT64_MAX).value(), bytes("ef"));
  EXPECT_EQ(tee.get_range(name, 99, 5).value(), Bytes{});
  EXPECT_FALSE(tee.get_range("vault/absent.rec", 0, 5).value().has_value());
  EXPECT_TRUE(mirror.exists(name).value());
}

TEST(Tee, UnreachableStorageAnswersEmptyAndRemembersTheFirstFailure) {
  CapturedLog log;
  auto inner = std::make_shared<FaultStorage>(std::make_shared<MemoryStorage>("s1"));
  ASSERT_TRUE(inner->put_if_absent("vault/a-0.rec", bytes("a")).ok());
  int n = 0;
  inner->set_fault([&](StorageOp, std::string_view) -> std::optional<Error> {
    return Error(n++ == 0 ? "first timeout" : "later timeout", ErrorKind::NetworkUnavailable);
  });
  MemoryStorage mirror("records3");
  Tee tee(*inner, mirror);
  EXPECT_TRUE(tee.list("vault/").value().empty());
  EXPECT_TRUE(tee.list_after("vault/", "").value().empty());
  EXPECT_FALSE(tee.get("vault/a-0.rec").value().has_value());
  EXPECT_EQ(log.messages(log::Level::Warn).size(), 3u);

  // A failure that is not the network's passes through unchanged.
  inner->set_fault([](StorageOp, std::string_view) -> std::optional<Error> { return Error("permission denied"); });
  EXPECT_FALSE(tee.get("vault/a-0.rec").ok());

  auto failure = tee.take_failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->full(), "first timeout");
  EXPECT_FALSE(tee.take_failure());
}

TEST(Tee, AllDownOnlyWhenEveryTeeFailed) {
  auto down = std::make_shared<FaultStorage>(std::make_shared<MemoryStorage>("s1"));
  down->set_fault([](StorageOp, std::string_view) -> std::optional<Error> {
    return Error("unreachable", ErrorKind::StorageDown);
  });
  MemoryStorage up("s2"), mirror("records3");
  std::vector<std::unique_ptr<Tee>> tees;
  EXPECT_FALSE(all_down(tees));
  tees.push_back(std::make_unique<Tee>(*down, mirror));
  tees.push_back(std::make_unique<Tee>(up, mirror));
  for (auto& t : tees) ASSERT_TRUE(t->list("vault/").ok());
  EXPECT_FALSE(all_down(tees));

  tees.back() = std::make_unique<Tee>(*down, mirror);
  for (auto& t : tees) ASSERT_TRUE(t->list("vault/").ok());
  auto first = all_down(tees);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->full(), "unreachable");
}

}  // namespace
}  // namespace brimlo::engine::members3
