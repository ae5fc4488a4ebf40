#include "core/ledger/store.h"

#include <gtest/gtest.h>

#include "core/env/clock.h"
#include "tests/support/tempdir.h"

namespace brimlo::ledger {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kDevice = "0123456789abcdef0123456789abcdef";

TEST(LedgerStore, NewDirectory) {
  TempDir t;
  auto s = LedgerStore::open(t.path() / "state" / "f2-ledger");
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_TRUE(fs::is_directory(t.path() / "state" / "f2-ledger"));
  EXPECT_TRUE(s->heads().empty());
  EXPECT_TRUE(s->damaged().empty());
  EXPECT_TRUE(s->heads_absent());
  EXPECT_TRUE(s->devices().empty());
  EXPECT_EQ(s->pushed(), PushedFile{});
}

TEST(LedgerStore, ReadsStateFilesAndSetsDamagedOnesAside) {
  TempDir t;
  t.write("heads.json", R"({"heads":{")" + kDevice + R"(":{"seq":5,"forked":false,"base":null},"ab":[2,"h",true]}})");
  t.write("pushed.json", R"({"pruned":{"s":1},"storages":{"s":4}})");
  auto s = LedgerStore::open(t.path());
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->heads_absent());
  EXPECT_EQ(s->devices(), (std::vector<std::string>{kDevice, "ab"}));
  const Head& h = s->heads().at(kDevice);
  EXPECT_EQ(h.seq, 5u);
  EXPECT_FALSE(h.hash || h.base);
  EXPECT_EQ(h.dropped, 0u);
  EXPECT_EQ(s->pushed().storages.at("s"), 4u);

  // Damaged files within one second get numbered names.
  env::ManualClock clock;
  env::ScopedClock installed(clock);
  const int64_t secs = env::unix_now();
  for (auto text : {"{}", R"({"heads":{"a":{"seq":1,"forked":false,"base":{"seq":1,"key_id":"k"}}}})"}) {
    t.write("heads.json", text);
    t.write("pushed.json", "not json");
    auto d = LedgerStore::open(t.path());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->damaged(), (std::vector<std::string>{"heads.json", "pushed.json"}));
    EXPECT_TRUE(d->heads().empty());
    EXPECT_FALSE(d->heads_absent());
  }
  EXPECT_TRUE(fs::exists(t.path() / fmt::format("heads.json.damaged-{}", secs)));
  EXPECT_TRUE(fs::exists(t.path() / fmt::format("heads.json.damaged-{}-2", secs)));
  EXPECT_TRUE(fs::exists(t.path() / fmt::format("pushed.json.damaged-{}-2", secs)));
}

TEST(LedgerStore, BatchFiles) {
  TempDir t;
  auto s = LedgerStore::open(t.path() / "store");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->batch_path("ab", 7), t.path() / "store" / "ab" / "0000000000000007.json");
  EXPECT_EQ(s->batch_path("ab", 12345678901234567).filename(), "12345678901234567.json");
  EXPECT_EQ(s->checkpoint_path("ab", 7).filename(), "checkpoint-0000000000000007.json");

  auto none = s->get(kDevice, 1);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  fs::path bad = t.write("store/" + kDevice + "/0000000000000002.json", "[]");
  auto refused = s->get(kDevice, 2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "parse " + bad.string());
  EXPECT_TRUE(fs::exists(bad));
  fs::create_directories(t.path() / "store" / kDevice / "0000000000000003.json");
  auto unreadable = s->get(kDevice, 3);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().message().starts_with("read "));

  // An id that is not 32 lower-case hex digits never becomes a path.
  t.write("outside/0000000000000001.json", "[]");
  auto escaped = s->get("../outside", 1);
  ASSERT_TRUE(escaped.ok());
  EXPECT_FALSE(*escaped);
}

}  // namespace
}  // namespace brimlo::ledger
