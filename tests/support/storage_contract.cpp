#include "tests/support/storage_contract.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace brimlo::testing {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes must_get(Storage& s, std::string_view key) {
  auto r = s.get(key);
  if (!r.ok()) {
    ADD_FAILURE() << "get " << key << ": " << r.error().full();
    return {};
  }
  if (!r.value()) {
    ADD_FAILURE() << "get " << key << ": absent";
    return {};
  }
  return *r.value();
}

std::vector<std::string> must_list_after(Storage& s, std::string_view prefix, std::string_view after) {
  auto r = s.list_after(prefix, after);
  if (!r.ok()) {
    ADD_FAILURE() << "list_after " << prefix << ": " << r.error().full();
    return {};
  }
  return r.value();
}

constexpr int kRaceKeys = 300;
std::string race_key(int i) { return fmt::format("manifests/race/{:04}-0000.rec", i); }
Bytes race_bytes(char writer, int i) { return bytes_of(fmt::format("writer {} key {}", writer, i)); }

// Puts every race key as `writer`; gives one '1' or '0' per key ('e' on error).
std::string race(Storage& s, char writer) {
  std::string won;
  for (int i = 0; i < kRaceKeys; ++i) {
    auto r = s.put_if_absent(race_key(i), race_bytes(writer, i));
    won += !r.ok() ? 'e' : r.value() ? '1' : '0';
  }
  return won;
}

// Exactly one writer won each key, and the object holds the winner's bytes.
void expect_one_winner(Storage& s, const std::string& a, const std::string& b) {
  ASSERT_EQ(a.size(), static_cast<size_t>(kRaceKeys));
  ASSERT_EQ(b.size(), static_cast<size_t>(kRaceKeys));
  for (int i = 0; i < kRaceKeys; ++i) {
    ASSERT_NE(a[i], 'e');
    ASSERT_NE(b[i], 'e');
    ASSERT_TRUE((a[i] == '1') != (b[i] == '1')) << "key " << i << ": " << a[i] << b[i];
    EXPECT_EQ(must_get(s, race_key(i)), race_bytes(a[i] == '1' ? 'a' : 'b', i));
  }
}

}  // namespace

void StorageContract::SetUp() {
  store_ = GetParam().open(dir_.path());
  ASSERT_TRUE(store_);
}

std::string contract_name(const ::testing::TestParamInfo<ContractBackend>& info) { return info.param.name; }

TEST_P(StorageContract, PutGetExistsDelete) {
  Storage& s = *store_;
  const std::string key = "vault/devices/d/0000000000000001-0000.rec";
  EXPECT_FALSE(*s.exists(key));
  EXPECT_FALSE(s.get(key)->has_value());
  EXPECT_TRUE(*s.put_if_absent(key, bytes_of("first")));
  EXPECT_FALSE(*s.put_if_absent(key, bytes_of("second")));
  EXPECT_EQ(must_get(s, key), bytes_of("first"));
  EXPECT_TRUE(*s.exists(key));
  ASSERT_TRUE(s.remove(key).ok());
  EXPECT_FALSE(*s.exists(key));
  EXPECT_FALSE(s.get(key)->has_value());
  EXPECT_TRUE(s.remove(key).ok()) << "deleting a missing key succeeds";
  EXPECT_TRUE(*s.put_if_absent(key, bytes_of("again")));
  EXPECT_EQ(must_get(s, key), bytes_of("again"));
}

TEST_P(StorageContract, SizeBounds) {
  Storage& s = *store_;
  ASSERT_TRUE(*s.put_if_absent("packs/ab/small", Bytes(100, 7)));
  EXPECT_EQ(s.get_bounded("packs/ab/small", 100)->value().size(), 100u);
  auto over = s.get_bounded("packs/ab/small", 99);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().has(ErrorKind::TooLarge));
  EXPECT_EQ(over.error().message(),
            "packs/ab/small is 100 bytes, more than the 99 bytes an object of that kind may have; not read");

  // The kind's bound: a record part, then a chunk, one byte over; a pack of the chunk's size passes.
  Bytes record(storage::kRecordBound + 1, 1);
  ASSERT_TRUE(*s.put_if_absent("ledger/d/0000000000000001-0000.rec", record));
  EXPECT_TRUE(s.get("ledger/d/0000000000000001-0000.rec").error().has(ErrorKind::TooLarge));
  if (GetParam().chunks_in_packs) return;
  Bytes chunk(storage::kChunkBound + 1, 2);
  ASSERT_TRUE(*s.put_if_absent("chunks/ab/abcd", chunk));
  EXPECT_TRUE(s.get("chunks/ab/abcd").error().has(ErrorKind::TooLarge));
  ASSERT_TRUE(*s.put_if_absent("packs/ab/abcd", chunk));
  EXPECT_EQ(s.get("packs/ab/abcd")->value().size(), chunk.size());
  chunk.pop_back();
  ASSERT_TRUE(*s.put_if_absent("chunks/ab/abce", chunk));
  EXPECT_EQ(s.get("chunks/ab/abce")->value().size(), storage::kChunkBound);
}

TEST_P(StorageContract, ListAfterOrderAndExclusion) {
  Storage& s = *store_;
  for (const char* k : {"ledger/b/2", "ledger/a/1", "ledger/a/0", "ledger/a/10", "ledger/c/x/y", "ledgers/z",
                        "manifests/f/d/0000000000000001-0000.rec"})
    ASSERT_TRUE(*s.put_if_absent(k, bytes_of(k)));
  std::vector<std::string> all{"ledger/a/0", "ledger/a/1", "ledger/a/10", "ledger/b/2", "ledger/c/x/y"};
  EXPECT_EQ(must_list_after(s, "ledger/", ""), all);
  EXPECT_EQ(*s.list("ledger/"), all);
  EXPECT_EQ(must_list_after(s, "ledger/", "ledger/a/1"),
            (std::vector<std::string>{"ledger/a/10", "ledger/b/2", "ledger/c/x/y"}));
  EXPECT_EQ(must_list_after(s, "ledger/", "ledger/a/2"), (std::vector<std::string>{"ledger/b/2", "ledger/c/x/y"}));
  EXPECT_EQ(must_list_after(s, "ledger/", "ledger/c/x/y"), std::vector<std::string>{});
  EXPECT_EQ(must_list_after(s, "ledger/a/", ""), (std::vector<std::string>{"ledger/a/0", "ledger/a/1", "ledger/a/10"}));
  EXPECT_EQ(must_list_after(s, "nothing/here/", ""), std::vector<std::string>{});
  auto everything = must_list_after(s, "", "");
  EXPECT_EQ(everything.size(), 7u);
  EXPECT_TRUE(std::is_sorted(everything.begin(), everything.end()));
}

TEST_P(StorageContract, RangesPastTheEnd) {
  Storage& s = *store_;
  ASSERT_TRUE(*s.put_if_absent("packs/01/0123", bytes_of("0123456789")));
  EXPECT_EQ(s.get_range("packs/01/0123", 2, 3)->value(), bytes_of("234"));
  EXPECT_EQ(s.get_range("packs/01/0123", 8, 100)->value(), bytes_of("89"));
  EXPECT_EQ(s.get_range("packs/01/0123", 0, UINT64_MAX)->value(), bytes_of("0123456789"));
  EXPECT_EQ(s.get_range("packs/01/0123", 5, UINT64_MAX)->value(), bytes_of("56789")) << "offset + len overflows";
  auto past = s.get_range("packs/01/0123", 10, 5);
  ASSERT_TRUE(past->has_value()) << "past the end is empty, not absent";
  EXPECT_TRUE(past->value().empty());
  EXPECT_TRUE(s.get_range("packs/01/0123", 1000, 5)->value().empty());
  EXPECT_FALSE(s.get_range("packs/01/none", 0, 5)->has_value());
}

TEST_P(StorageContract, PutPackStoresChunks) {
  if (GetParam().chunks_in_packs) GTEST_SKIP() << "chunks are written in packs";
  Storage& s = *store_;
  ASSERT_TRUE(*s.put_if_absent("chunks/bb/bbbb", bytes_of("old")));
  std::vector<PackItem> items{{"aaaa", bytes_of("1")}, {"bbbb", bytes_of("2")}, {"a", bytes_of("3")}};
  EXPECT_EQ(*s.put_pack(items), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(must_get(s, "chunks/aa/aaaa"), bytes_of("1"));
  EXPECT_EQ(must_get(s, "chunks/bb/bbbb"), bytes_of("old"));
  EXPECT_EQ(must_get(s, "chunks/a/a"), bytes_of("3"));
}

TEST_P(StorageContract, RefusesKeysOutsideTheRules) {
  Storage& s = *store_;
  for (std::string_view key : std::initializer_list<std::string_view>{"../escape", "/abs", "a\\b", "a:b", "a//b", "a/./b", "a/CON", "a/b.", std::string_view("a\0b", 3), ""}) {
    auto put = s.put_if_absent(key, bytes_of("x"));
    ASSERT_FALSE(put.ok()) << key;
    EXPECT_EQ(put.error().message(), "invalid object key " + storage::quote(key));
    EXPECT_FALSE(s.get(key).ok());
    EXPECT_FALSE(s.exists(key).ok());
    EXPECT_FALSE(s.remove(key).ok());
    EXPECT_FALSE(s.get_range(key, 0, 1).ok());
  }
  EXPECT_FALSE(s.list("../").ok());
  EXPECT_FALSE(s.list("/etc/").ok());
  EXPECT_FALSE(s.list_after(std::string_view("a\0b/", 4), "").ok());
}

TEST_P(StorageContract, PutIfAbsentRaceBetweenThreads) {
  std::atomic<bool> go{false};
  std::string a, b;
  std::thread other([&] {
    while (!go.load()) {
    }
    b = race(*store_, 'b');
  });
  go = true;
  a = race(*store_, 'a');
  other.join();
  expect_one_winner(*store_, a, b);
}

TEST_P(StorageContract, PutIfAbsentRaceBetweenProcesses) {
  if (!GetParam().across_processes) GTEST_SKIP() << "objects live in one process only";
  int result[2], start[2];
  ASSERT_EQ(::pipe(result), 0);
  ASSERT_EQ(::pipe(start), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(result[0]);
    ::close(start[1]);
    auto child = GetParam().open(dir_.path());
    char c;
    if (::read(start[0], &c, 1) != 1) ::_exit(2);
    std::string won = race(*child, 'b');
    bool ok = ::write(result[1], won.data(), won.size()) == static_cast<ssize_t>(won.size());
    ::_exit(ok ? 0 : 3);
  }
  ::close(result[1]);
  ::close(start[0]);
  ASSERT_EQ(::write(start[1], "g", 1), 1);
  std::string a = race(*store_, 'a');
  std::string b;
  char buf[512];
  ssize_t n;
  while ((n = ::read(result[0], buf, sizeof buf)) > 0) b.append(buf, static_cast<size_t>(n));
  ::close(result[0]);
  ::close(start[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expect_one_winner(*store_, a, b);
}

}  // namespace brimlo::testing
