#include "core/storage_wrappers.h"

#include <gtest/gtest.h>

#include "core/env/clock.h"
#include "core/storage_local.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_storage.h"
#include "tests/support/storage_contract.h"

namespace brimlo {
namespace {

using testing::ContractBackend;
using testing::MemoryStorage;
using testing::StorageContract;

std::unique_ptr<Storage> local(const std::filesystem::path& dir) {
  return std::move(LocalDirStorage::make("local", dir / "store")).value();
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, StorageContract,
    ::testing::Values(
        ContractBackend{"shared",
                        [](const std::filesystem::path& d) {
                          return std::make_unique<SharedStorage>(std::shared_ptr<Storage>(local(d)));
                        }},
        ContractBackend{"hooked",
                        [](const std::filesystem::path& d) {
                          auto hook = std::make_shared<const WriteHook>([](const std::string&) { return ok_status(); });
                          return std::make_unique<HookedStorage>(local(d), hook);
                        }},
        ContractBackend{"logged", [](const std::filesystem::path& d) { return std::make_unique<LoggedStorage>(local(d), "local"); }},
        ContractBackend{"counting",
                        [](const std::filesystem::path& d) {
                          return std::make_unique<CountingStorage>(local(d), std::make_shared<StorageCalls>());
                        }}),
    testing::contract_name);

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(HookedStorage, HookStopsPackWritesOnly) {
  auto hook = std::make_shared<const WriteHook>([](const std::string& name) -> Status {
    if (name == "cold") return Error("writes to cold paused");
    return {};
  });
  HookedStorage s(std::make_unique<MemoryStorage>("cold"), hook);
  std::vector<PackItem> items{{"abcd", bytes_of("x")}};
  EXPECT_EQ(s.put_pack(items).error().message(), "writes to cold paused");
  EXPECT_EQ(s.put_built_pack("p", bytes_of("pack"), {}).error().message(), "writes to cold paused");
  EXPECT_FALSE(*s.exists("chunks/ab/abcd"));
  EXPECT_TRUE(*s.put_if_absent("chunks/ab/abcd", bytes_of("x")));
}

using testing::CapturedLog;

std::string fields_of(const CapturedLog::Line& line) {
  std::string out;
  for (const auto& [k, v] : line.fields) out += k + "=" + v + " ";
  return out;
}

TEST(LoggedStorage, LevelsAndFields) {
  CapturedLog captured;
  auto inner = std::make_unique<testing::FaultStorage>(std::make_shared<MemoryStorage>("m"));
  inner->fail_nth(testing::StorageOp::Get, 2, Error("disk gone"));
  LoggedStorage s(std::move(inner), "local");
  EXPECT_FALSE(s.get("chunks/ab/abcd")->has_value());
  EXPECT_FALSE(s.get("ledger/d/0000000000000001-0000.rec").ok());
  ASSERT_TRUE(*s.put_if_absent("vault/x", bytes_of("abc")));
  auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].target, "brimlo::storage");
  EXPECT_EQ(lines[0].level, log::Level::Trace) << "chunk data logs at trace";
  EXPECT_EQ(lines[0].message, "storage request");
  EXPECT_TRUE(fields_of(lines[0]).starts_with("storage=m backend=local op=get key=chunks/ab/abcd sent=0 result=0 ms="))
      << fields_of(lines[0]);
  EXPECT_EQ(lines[1].level, log::Level::Debug);
  EXPECT_EQ(lines[1].message, "storage request failed: disk gone");
  EXPECT_EQ(fields_of(lines[1]).find("result"), std::string::npos);
  EXPECT_EQ(lines[2].level, log::Level::Debug);
  EXPECT_NE(fields_of(lines[2]).find("op=put key=vault/x sent=3 result=1 "), std::string::npos);
}

TEST(LoggedStorage, RequestLevels) {
  struct Case {
    const char* key;
    std::optional<uint16_t> status;
    bool failed;
    log::Level level;
  } cases[] = {
      {"packs/ab/x", 404, false, log::Level::Trace},  {"vault/x", 404, false, log::Level::Debug},
      {"chunks/ab/x", 500, false, log::Level::Debug}, {"//packs/ab/x", std::nullopt, false, log::Level::Trace},
      {"pre/chunks/x", std::nullopt, false, log::Level::Trace}, {"chunks/ab/x", std::nullopt, true, log::Level::Debug},
  };
  for (const auto& c : cases) {
    CapturedLog captured;
    Error err("boom");
    storage::log_request("s", "s3", "get", c.key, 0, c.status, 7, 1, c.failed ? &err : nullptr);
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u) << c.key;
    EXPECT_EQ(lines[0].level, c.level) << c.key;
    if (c.status) {
      EXPECT_NE(fields_of(lines[0]).find("status=" + std::to_string(*c.status) + " got=7"), std::string::npos);
    }
  }
  CapturedLog debug_only(log::Level::Debug);
  storage::log_request("s", "local", "get", "chunks/ab/x", 0, std::nullopt, 0, 1, nullptr);
  EXPECT_TRUE(debug_only.lines().empty()) << "trace records are not built when trace is off";
}

TEST(LoggedStorage, PackRecords) {
  CapturedLog captured(log::Level::Debug);
  LoggedStorage s(std::make_unique<MemoryStorage>("m"), "local");
  std::vector<PackItem> items{{"abcd", bytes_of("12")}, {"abce", bytes_of("345")}};
  ASSERT_TRUE(s.put_if_absent("chunks/ab/abcd", bytes_of("12")).ok());
  size_t before = captured.lines().size();
  ASSERT_TRUE(s.put_pack(items).ok());
  auto lines = captured.lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines[before].message, "storage request");
  EXPECT_TRUE(fields_of(lines[before]).starts_with("storage=m op=put_pack members=2 new=1 first=abcd sent=5 ms="))
      << fields_of(lines[before]);

  auto failing = std::make_unique<testing::FaultStorage>(std::make_shared<MemoryStorage>("f"));
  failing->fail_nth(testing::StorageOp::PutPack, 1, Error("no room"));
  LoggedStorage f(std::move(failing), "pool");
  EXPECT_FALSE(f.put_pack(items).ok());
  EXPECT_TRUE(f.put_built_pack("p", bytes_of("pack"), {}).ok());
  lines = captured.lines();
  ASSERT_EQ(lines.size(), before + 3);
  EXPECT_EQ(lines[before + 1].message, "storage request failed: no room");
  EXPECT_TRUE(fields_of(lines[before + 1]).starts_with("storage=f op=put_pack members=2 first=abcd ms="))
      << fields_of(lines[before + 1]);
  EXPECT_TRUE(fields_of(lines[before + 2]).starts_with("storage=f op=put_built_pack members=0 taken=false sent=4 ms="))
      << fields_of(lines[before + 2]);
}

TEST(LoggedStorage, MillisecondsFromTheClockInForce) {
  env::ManualClock clock;
  env::ScopedClock scoped(clock);
  CapturedLog captured(log::Level::Debug);
  auto inner = std::make_unique<testing::FaultStorage>(std::make_shared<MemoryStorage>("m"));
  inner->set_fault([&](testing::StorageOp, std::string_view) -> std::optional<Error> {
    clock.advance(std::chrono::microseconds(1'500'900));
    return std::nullopt;
  });
  LoggedStorage s(std::move(inner), "local");
  ASSERT_TRUE(*s.put_if_absent("vault/x", bytes_of("abc")));
  ASSERT_TRUE(s.put_pack(std::vector<PackItem>{{"abcd", bytes_of("1")}}).ok());
  auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(fields_of(lines[0]).ends_with("ms=1500 ")) << fields_of(lines[0]);
  EXPECT_TRUE(fields_of(lines[1]).ends_with("ms=1500 ")) << fields_of(lines[1]);
}

TEST(CountingStorage, CountsByKindAndPrefix) {
  auto calls = std::make_shared<StorageCalls>();
  auto fault = std::make_unique<testing::FaultStorage>(std::make_shared<MemoryStorage>());
  auto* faults = fault.get();
  CountingStorage s(std::move(fault), calls);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(*s.put_if_absent(fmt::format("ledger/d/{}", i), bytes_of("x")));
  ASSERT_TRUE(*s.put_if_absent("manifests/f/d/1", bytes_of("x")));
  faults->fail_nth(testing::StorageOp::List, 1, Error("offline"));
  EXPECT_FALSE(s.list("ledger/").ok());
  EXPECT_EQ(calls->lists, 0u) << "a failed listing counts nothing";
  EXPECT_EQ(s.list("ledger/")->size(), 5u);
  EXPECT_EQ(s.list_after("", "ledger/d/4")->size(), 1u);
  (void)s.get("ledger/d/1");
  (void)s.get_bounded("manifests/f/d/1", 10);
  (void)s.get("chunks/ab/abcd");
  (void)s.get_range("ledger/d/1", 0, 1);
  (void)s.exists("x");
  (void)s.remove("ledger/d/0");
  EXPECT_EQ(calls->puts, 6u);
  EXPECT_EQ(calls->lists, 2u);
  EXPECT_EQ(calls->listed, 6u);
  EXPECT_EQ(calls->ledger_lists, 1u);
  EXPECT_EQ(calls->ledger_listed, 5u);
  EXPECT_EQ(calls->manifest_listed, 1u);
  EXPECT_EQ(calls->manifest_lists, 0u);
  EXPECT_EQ(calls->gets, 4u);
  EXPECT_EQ(calls->ledger_gets, 1u) << "get_range adds to gets only";
  EXPECT_EQ(calls->manifest_gets, 1u);
  EXPECT_EQ(calls->chunk_gets, 1u);
  EXPECT_EQ(calls->exists_checks, 1u);
  EXPECT_EQ(calls->deletes, 1u);
}

TEST(Storage, NetworkErrors) {
  EXPECT_TRUE(storage::is_network_error(storage::network_unavailable("s3 bucket", "dns")));
  EXPECT_EQ(storage::network_unavailable("s3 bucket", "dns").message(), "s3 bucket: the network does not answer (dns)");
  EXPECT_TRUE(storage::is_network_error(Error("upload failed: HTTP 503 Slow Down")));
  EXPECT_FALSE(storage::is_network_error(Error("open x: Permission denied")));
  EXPECT_TRUE(storage::is_network_error(Error::os(ECONNREFUSED).context("all is fine")));
  EXPECT_TRUE(storage::is_network_error(Error("read", ErrorKind::StorageDown)));
  EXPECT_FALSE(storage::is_network_error(Error::os(ENOENT, "open x")));
}

}  // namespace
}  // namespace brimlo
