#include "core/engine/ledger_recovery.h"

#include <gtest/gtest.h>

#include "core/ledger3/envelope.h"
#include "core/record/kinds.h"
#include "core/util.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/record_fakes.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> codes(const std::vector<LedgerProblem>& problems) {
  std::vector<std::string> out;
  for (const LedgerProblem& p : problems) out.push_back(p.code);
  return out;
}

TEST(LedgerAlarm, ChecksAtOpen) {
  const record::Id16 vault = testing::id16(9);
  struct Case {
    const char* name;
    bool with_heads;
    const char* heads;        // written over heads.json when set
    uint64_t pushed;          // pushed watermark recorded
    bool drop_newest;         // the newest own batch file is gone
    bool member;
    bool removed;
    std::vector<std::string> problems;
  } cases[] = {
      {"fresh owner device", false, nullptr, 0, false, false, false, {"local_ledger_missing"}},
      {"fresh member device", false, nullptr, 0, false, true, false, {}},
      {"removed device", false, nullptr, 0, false, false, true, {}},
      {"damaged heads", true, "{", 9, false, false, false, {"local_files_damaged"}},
      {"behind pushed", true, nullptr, 9, true, false, false, {"behind_pushed"}},
      {"newest batch missing", true, nullptr, 0, true, false, false, {"local_batches_missing"}},
      {"healthy", true, nullptr, 2, false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LedgerDevice dev(1, vault);
    fs::path dir = dev.dir() / "ledger";
    if (c.with_heads) {
      dev.append(1);
      dev.append(2);
      if (c.pushed) {
        ASSERT_TRUE(dev.store().set_pushed_prefix("s", c.pushed).ok());
      }
      if (c.drop_newest) fs::remove(dev.store().batch_path(dev.id(), 2));
      if (c.heads) {
        ASSERT_TRUE(util::write_atomic(dir / "heads.json", std::string_view(c.heads)).ok());
      }
    }
    ASSERT_TRUE(util::write_atomic(dir / "fork.json", std::string_view(R"({"detail": "two copies"})")).ok());
    auto store = ledger3::LedgerStore::open(dir, vault).value();
    Alarm a = Alarm::at_open({dev.dir(), store, dev.id(), c.member, c.removed, false});
    EXPECT_EQ(codes(a.problems), c.problems);
    EXPECT_FALSE(a.fork);  // a notice without its time is no notice
  }
}

TEST(LedgerAlarm, DetailsNotesAndFiles) {
  testing::LedgerDevice dev(1, testing::id16(9));
  for (uint64_t i = 1; i <= 7; ++i) dev.append(i);
  ASSERT_TRUE(dev.store().set_pushed_prefix("s", 9).ok());
  const fs::path ledger = dev.dir() / "ledger";
  ASSERT_TRUE(util::write_atomic(ledger / "pushed.json", std::string_view("[")).ok());
  ASSERT_TRUE(util::write_atomic(ledger / "fork.json", std::string_view(R"({"detail": "d", "found_utc": 5})")).ok());
  ASSERT_TRUE(util::write_atomic(ledger / "health.json",
                                 std::string_view(R"({"behind": {"ab": {"device": "ab", "name": "n", "held": 1,
                                                  "seen": 2, "pulls": 3}}, "malformed": 4})"))
                  .ok());
  auto store = ledger3::LedgerStore::open(ledger, testing::id16(9)).value();
  Alarm a = Alarm::at_open({dev.dir(), store, dev.id(), false, false, true});
  EXPECT_TRUE(a.problems.empty());  // the pushed record was set aside, so nothing is behind
  EXPECT_EQ(a.notes.size(), 2u);
  EXPECT_EQ(a.fork, std::optional<std::string>("d"));
  EXPECT_EQ(a.watch.behind.at("ab").source, "acks");
  EXPECT_EQ(a.watch.malformed, 4u);

  // A behind entry without `held` makes the whole record read as empty.
  ASSERT_TRUE(util::write_atomic(ledger / "health.json",
                                 std::string_view(R"({"behind": {"ab": {"device": "ab", "name": "n", "seen": 2,
                                                  "pulls": 3}}, "malformed": 4})"))
                  .ok());
  EXPECT_EQ(Alarm::at_open({dev.dir(), store, dev.id(), false, false, false}).watch, Watch{});

  ASSERT_TRUE(dev.store().set_pushed_prefix("s", 10).ok());
  auto behind = ledger3::LedgerStore::open(ledger, testing::id16(9)).value();
  Alarm b = Alarm::at_open({dev.dir(), behind, dev.id(), false, false, false});
  ASSERT_EQ(b.problems.size(), 1u);
  EXPECT_EQ(b.problems[0].detail, "the storages hold this device's ledger up to #10, this device only up to #7");

  // Saving needs the ledger directory and never fails.
  Watch w;
  w.junk["s"] = {"k"};
  Watch::save(w, dev.dir());
  EXPECT_EQ(util::read_json<Watch>(ledger / "health.json").value(), w);
  testing::TempDir empty;
  Watch::save(w, empty.path());
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

HealthFacts facts(const Alarm& a, bool fenced = false, uint64_t head = 0, std::vector<uint32_t> epochs = {}) {
  return {a, fenced, head, std::move(epochs), [](uint32_t e) { return fmt::format("fork {}", e); }};
}

TEST(LedgerHealthVerdict, StatesSuggestionsAndTheGate) {
  struct Case {
    const char* name;
    std::function<void(Alarm&)> set;
    bool fenced;
    uint64_t head;
    std::vector<uint32_t> epochs;
    std::string state;
    std::vector<std::string> problems;
    std::optional<std::string> suggestion;
    bool automatic;
    bool writable;
  } cases[] = {
      {"ok", [](Alarm&) {}, false, 3, {}, "ok", {}, std::nullopt, false, true},
      {"fenced at 0", [](Alarm&) {}, true, 0, {}, "fenced", {"fenced"}, "brimlo ledger rebuild", true, false},
      {"fenced at 12", [](Alarm&) {}, true, 12, {}, "fenced", {"fenced"}, "brimlo ledger rebuild", false, false},
      {"storage ahead", [](Alarm& a) { a.storage_ahead = 40; }, false, 37, {}, "fenced", {"behind_storage"},
       "brimlo ledger rebuild", false, true},
      {"forked and fenced", [](Alarm& a) { a.fork = "f"; }, true, 1, {}, "forked", {"forked"},
       std::string(kReenrol), false, false},
      {"repairing", [](Alarm& a) { a.repairing = true; a.problems.push_back({"local_files_damaged", "x"}); }, false, 1,
       {}, "repairing", {"local_files_damaged"}, std::nullopt, true, false},
      {"epoch forks", [](Alarm&) {}, false, 1, {3, 5}, "epoch_fork", {"epoch_fork", "epoch_fork"},
       "brimlo device resolve-epoch 3 --keep <device>", false, false},
      {"lost everywhere", [](Alarm& a) { a.no_ledger_anywhere = true; }, false, 1, {}, "no_ledger",
       {"no_ledger_anywhere"}, "brimlo ledger rebuild --from-storage", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Alarm a;
    c.set(a);
    LedgerHealth h = ledger_health(facts(a, c.fenced, c.head, c.epochs));
    EXPECT_EQ(h.state, c.state);
    EXPECT_EQ(codes(h.problems), c.problems);
    EXPECT_EQ(h.suggestion, c.suggestion);
    EXPECT_EQ(h.automatic, c.automatic);
    EXPECT_EQ(ensure_ledger_writable(facts(a, c.fenced, c.head, c.epochs)).ok(), c.writable);
    auto back = LedgerHealth::from_json(h.to_json());
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(*back, h);
  }
  Alarm a;
  a.storage_ahead = 40;
  EXPECT_EQ(ledger_health(facts(a, false, 37)).problems[0].detail,
            "a storage holds this device's ledger up to #40, this device only up to #37");
  EXPECT_EQ(ensure_ledger_writable(facts(Alarm{}, false, 0, {3, 5})).error().full(),
            "fork 3; nothing is signed until you keep one: run `brimlo device resolve-epoch 3 --keep <device>`");
}

TEST(LedgerHealthVerdict, WarningsAndTheOneLineText) {
  Alarm a;
  a.watch.behind["a"] = {"a", "Laptop", 4, 9, 2, "peer"};
  a.watch.behind["b"] = {"b", "Phone", 4, 9, 3, "peer"};
  a.watch.behind["c"] = {"c", "Desk", 5, 8, 3, "pending"};
  a.watch.junk = {{"A", {"k1", "k2"}}, {"B", {"k3"}}};
  LedgerHealth h = ledger_health(facts(a));
  EXPECT_EQ(h.junk_objects, 3u);
  EXPECT_EQ(h.warnings,
            (std::vector<std::string>{
                "a storage may be withholding or rolling back ledger batches of Phone (a peer holds #9, the storages "
                "give #4)",
                "a storage may be withholding ledger batches of Desk (held up to #5, another device holds #8)",
                "3 objects under this device's ledger name on the storages were not signed by it (junk, ignored); "
                "`brimlo ledger clean-junk --yes` deletes them"}));
  EXPECT_EQ(h.describe(), "ok; warning: " + h.warnings[0] + "; " + h.warnings[1] + "; " + h.warnings[2]);

  LedgerHealth fenced = ledger_health(facts(Alarm{}, true, 0));
  EXPECT_EQ(fenced.describe(), fenced.problems[0].detail +
                                   "; rebuild recommended: run `brimlo ledger rebuild` (the background service does "
                                   "this by itself)");
  Alarm forked;
  forked.fork = "f";
  EXPECT_EQ(ledger_health(facts(forked)).describe(), "f; rebuild recommended: " + std::string(kReenrol));
  Alarm repairing;
  repairing.repairing = true;
  EXPECT_EQ(ledger_health(facts(repairing)).describe(), "repairing");

  // Read back: `behind` and `warnings` may be absent, `automatic` may not.
  json::Value v = ledger_health(facts(Alarm{})).to_json();
  EXPECT_FALSE(v.contains("behind"));
  EXPECT_TRUE(v["suggestion"].is_null());
  v.erase("automatic");
  EXPECT_EQ(LedgerHealth::from_json(v).error().full(), "missing field `automatic`");
}

}  // namespace
}  // namespace brimlo::engine
