// The engine with its format-3 ledger, end to end: the first batch of a new
// vault, commits pushed to every local-dir storage, the cached merged view,
// and the core re-opened after another engine wrote the directory.
#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/ledger3_ops.h"
#include "core/env/files.h"
#include "core/ledger3/checkpoint.h"
#include "core/membership3/devices.h"
#include "core/record/kinds.h"
#include "core/storage.h"
#include "core/util.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;

record::Id16 own_id(const Engine& e) { return *record::parse_id16(e.local_vault().device_id.str()); }

std::vector<ledger3::Event> three_events() {
  return {{ledger3::StorageRetired{"old-nas"}},
          {ledger3::FolderAdded{record::Id16{1}}},
          {ledger3::StorageRetired{"old-usb"}}};
}

// Two local-dir storages beside the home, saved in its configuration.
std::vector<fs::path> add_storages(const EngineHome& h, Engine& e) {
  std::vector<fs::path> dirs;
  for (const char* name : {"nas", "usb"}) {
    fs::path dir = h.dir() / name;
    fs::create_directories(dir);
    e.config().storages.push_back(StorageSpec{StorageSpec::LocalDir{.name = name, .path = dir}});
    dirs.push_back(dir);
  }
  Status saved = e.config().save(e.home());
  EXPECT_TRUE(saved.ok()) << saved.error().full();
  return dirs;
}

TEST(EngineLedger, InitSealsTheEnrolmentAsTheFirstBatch) {
  EngineHome h;
  Engine e = h.open();
  const record::Id16 me = own_id(e);
  EXPECT_EQ(e.ledger3().own_head3(), 1u);
  EXPECT_TRUE(fs::exists(e.ledger3().core().store.batch_path(me, 1)));
  EXPECT_TRUE(fs::exists(h.home() / "clock.json"));
  // Nothing waits: the enrolment went into the batch, not a journal.
  EXPECT_TRUE(e.ledger3().core().pending.empty());
  EXPECT_FALSE(fs::exists(h.home() / "ledger" / "pending3.json"));
  EXPECT_FALSE(e.ledger_forked());
  EXPECT_FALSE(e.recovery_key().has_value());  // only `init`'s own engine holds it
}

TEST(EngineLedger, CommitPushesTheNextBatchToEveryStorage) {
  EngineHome h;
  Engine e = h.open();
  const std::vector<fs::path> dirs = add_storages(h, e);
  const record::Id16 me = own_id(e);

  e.ledger3().core().pending = three_events();
  auto sealed = e.commit3();
  ASSERT_TRUE(sealed.ok()) << sealed.error().full();
  ASSERT_EQ(*sealed, std::optional<uint64_t>(2));

  // The first batch was never pushed (no storage then): both go now.
  for (const fs::path& dir : dirs)
    for (uint64_t seq : {1u, 2u}) EXPECT_TRUE(fs::exists(dir / ledger3::checkpoint::batch_key(me, seq))) << dir << seq;
  EXPECT_EQ(ledger3::checkpoint::batch_key(me, 2),
            "ledger/" + e.local_vault().device_id.str() + "/0000000000000002-0000.rec");
  auto pushed = util::read_json<json::Value>(h.home() / "ledger" / "pushed.json");
  ASSERT_TRUE(pushed.ok()) << pushed.error().full();
  for (const auto& [name, mark] : e.ledger3().core().store.pushed().storages) EXPECT_EQ(mark, 2u) << name;
  EXPECT_EQ(e.ledger3().core().store.pushed().storages.size(), 2u);

  // Nothing waiting: no batch, no journal.
  auto again = e.commit3();
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_FALSE(again->has_value());
  EXPECT_FALSE(fs::exists(h.home() / "ledger" / "pending3.json"));

  // A reopened engine finds the batches sealed and nothing waiting.
  Engine reopened = h.open();
  EXPECT_EQ(reopened.ledger3().own_head3(), 2u);
  EXPECT_TRUE(reopened.ledger3().core().pending.empty());
}

TEST(EngineLedger, ASecondViewBuildLeavesTheCacheFileAlone) {
  EngineHome h;
  Engine e = h.open();
  // No membership records are kept here yet: this device is made a member so
  // that its enrolment batch counts.
  e.ledger3().core().members.devices.devices[own_id(e)] = {membership3::DeviceRecord{}, 0};
  auto first = e.ledger3().view3();
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_EQ(first->batches, 1u);
  const fs::path file = h.home() / "ledger" / "view.rec";
  ASSERT_TRUE(fs::exists(file));
  const auto before = *env::read_file(file);
  const auto written = fs::last_write_time(file);

  // Dropped from memory, the view comes back from the file unchanged.
  e.reset_view();
  auto second = e.ledger3().view3();
  ASSERT_TRUE(second.ok()) << second.error().full();
  EXPECT_EQ(second->batches, 1u);
  EXPECT_EQ(*env::read_file(file), before);
  EXPECT_EQ(fs::last_write_time(file), written);
}

TEST(EngineLedger, MovedEngineAnswersForItself) {
  EngineHome h;
  std::optional<Engine> first(h.open());
  Engine moved(std::move(*first));
  first.reset();
  moved.ledger3().core().pending = three_events();
  auto sealed = moved.commit3();
  ASSERT_TRUE(sealed.ok()) << sealed.error().full();
  EXPECT_EQ(*sealed, std::optional<uint64_t>(2));
}

TEST(EngineLedger, RereadKeepsWhatOnlyMemoryHolds) {
  testing::TempDir d;
  auto created = Engine::init(d.path() / "home", "Phone", EngineHome::kPassphrase);
  ASSERT_TRUE(created.ok()) << created.error().full();
  Engine& e = created->engine;
  e.ledger3().core().pending = three_events();

  // Another engine seals a batch meanwhile; this one re-reads the directory.
  auto opened = Engine::open(e.home(), EngineHome::kPassphrase);
  ASSERT_TRUE(opened.ok()) << opened.error().full();
  Engine other = std::move(*opened);
  other.ledger3().core().pending = {{ledger3::StorageRetired{"gone"}}};
  ASSERT_TRUE(other.exclusive([](Engine& o) -> Status {
                     BRIMLO_TRY(o.commit3());
                     return {};
                   }).ok());
  Status step = e.exclusive([](Engine&) -> Status { return {}; });
  ASSERT_TRUE(step.ok()) << step.error().full();

  EXPECT_EQ(e.ledger3().own_head3(), 2u);  // the new core reads the other's batch
  EXPECT_EQ(e.ledger3().core().pending.size(), 3u);
  ASSERT_TRUE(e.recovery_key().has_value());
  EXPECT_EQ(e.recovery_key()->to_hex(), created->recovery_hex.view());
}

}  // namespace
}  // namespace brimlo
