#include "core/engine/ledger3_ops.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/env/clock.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/view.h"
#include "core/record/kinds.h"
#include "tests/support/ledger_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/manifest_world.h"
#include "tests/support/record_fakes.h"

namespace brimlo::engine {
namespace {

namespace fs = std::filesystem;
using ledger3::Event;
using testing::h32;
using testing::id16;

const Id16 kShared = id16(0x51);

Event stored(const std::string& storage, uint8_t pack, const Id16& folder = {}) {
  return {ledger3::PackStored{storage, h32(pack), 1, folder, 0}};
}

membership3::FolderKeys folder_keys(const Id16& folder, std::initializer_list<uint32_t> epochs) {
  membership3::FolderKeys k;
  k.folder = folder;
  for (uint32_t e : epochs) k.keys.emplace(e, crypto::SecretKey(std::array<uint8_t, 32>{static_cast<uint8_t>(e + 1)}));
  return k;
}

// A folder known to the snapshot; shared when a member device's keys are listed.
void add_folder(Members3& m, const Id16& folder, bool shared, std::optional<Id16> owner = std::nullopt) {
  membership3::FolderState state;
  state.id = folder;
  if (shared) state.keys[id16(0x99)] = membership3::MemberKeys{};
  if (owner) state.history[*owner] = {{membership3::Stamp{0, *owner}, membership3::Role::Owner}};
  m.folders.folders[folder] = std::move(state);
}

struct World {
  testing::TestLedgerHost host;
  std::shared_ptr<testing::MemoryStorage> one = std::make_shared<testing::MemoryStorage>("one");
  std::shared_ptr<testing::MemoryStorage> two = std::make_shared<testing::MemoryStorage>("two");
  std::unique_ptr<LedgerOps> ops;

  World() {
    host.storages = {one, two};
    open();
  }
  // Opens as the engine does, on a device directory whose ledger exists.
  void open() {
    auto opened = LedgerOps::open(host);
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    ops = std::move(opened).value();
    ASSERT_TRUE(ops->core().store.save_heads().ok());
    ASSERT_TRUE(ops->reopen_core().ok());
    ops->load_journals_and_alarm();
    ops->core().members.devices.devices[host.id()] = {membership3::DeviceRecord{}, 0};
  }
  fs::path ledger(std::string_view name) const { return host.home() / "ledger" / name; }
  std::optional<Bytes> object(testing::MemoryStorage& s, uint64_t seq) {
    return s.get_bounded(ledger3::checkpoint::batch_key(host.id(), seq), 1 << 26).value();
  }
  // kShared, shared with a member device, and a folder of this vault alone; keys of both held.
  void hold_two_folders() {
    Members3& m = ops->core().members;
    add_folder(m, kShared, true, host.id());
    add_folder(m, id16(0x52), false, host.id());
    m.granted.add(folder_keys(kShared, {0}));
    m.granted.add(folder_keys(id16(0x52), {0}));
  }
  void pend(std::vector<Event> events) {
    for (Event& e : events) ops->core().pending.push_back(std::move(e));
  }
};

TEST(LedgerKeys, VaultAndShareKeysAndTheirIds) {
  testing::TestLedgerHost host;
  auto ops = LedgerOps::open(host).value();
  host.keys = {};
  EXPECT_EQ(ops->ledger_key3().error().full(), "no vault key of epoch 0 is held here");
  for (uint32_t e : {0u, 1u, 3u}) host.keys.insert(e, crypto::SecretKey(std::array<uint8_t, 32>{uint8_t(e)}));
  EXPECT_EQ(ops->ledger_key3()->key_id, "ledger@3");

  membership3::GrantedKeys granted;
  EXPECT_EQ(ops->share_ledger_key(granted, kShared).error().full(),
            "this device holds no key of folder " + record::hex16(kShared));
  granted.add(folder_keys(kShared, {0, 2}));
  EXPECT_EQ(ops->share_ledger_key(granted, kShared)->key_id, "share-ledger:" + record::hex16(kShared) + "@2");
}

TEST(LedgerKeys, WhichKeyIdsOpen) {
  testing::TestLedgerHost host;
  auto ops = LedgerOps::open(host).value();
  ops->core().members.granted.add(folder_keys(kShared, {1}));
  const std::string share1 = "share-ledger:" + record::hex16(kShared) + "@1";
  const std::string share2 = "share-ledger:" + record::hex16(kShared) + "@2";
  struct Case {
    bool member;
    bool epoch0;
    std::string key_id;
    bool opens;
  } cases[] = {
      {false, true, "ledger@0", true},   {false, true, "ledger@1", false}, {true, true, "ledger@0", false},
      {false, true, "replica", true},    {false, false, "replica", true},  {true, false, "replica", false},
      {false, true, share1, true},       {true, true, share1, true},       {false, true, share2, false},
      {false, true, "registry@0", false}, {false, true, "nonsense", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_id);
    host.member = c.member;
    host.keys = {};
    if (c.epoch0) host.keys.insert(0, crypto::SecretKey(std::array<uint8_t, 32>{9}));
    EXPECT_EQ(ops->key_for3(c.key_id).has_value(), c.opens);
  }
  // The replica key comes from the epoch-0 vault key when it is held, else from the master key.
  host.member = false;
  host.keys = {};
  auto from_master = ops->key_for3("replica");
  host.keys.insert(0, crypto::SecretKey(std::array<uint8_t, 32>{9}));
  EXPECT_FALSE(*from_master == *ops->key_for3("replica"));
}

TEST(LedgerScopes, WhatEachWriterMayWrite) {
  testing::TestLedgerHost host;
  auto ops = LedgerOps::open(host).value();
  Members3& m = ops->core().members;
  const auto member_key = [](uint8_t seed) { return testing::test_signing_key(seed)->verifying_key(); };
  const Id16 vault_dev = id16(0x01), stranger = id16(0x04);
  const Id16 viewer = membership3::device_id(member_key(2)), editor = membership3::device_id(member_key(3));
  m.devices.devices[vault_dev] = {membership3::DeviceRecord{}, 0};
  add_folder(m, kShared, true);
  auto& history = m.folders.folders[kShared].history;
  history[viewer] = {{membership3::Stamp{1, vault_dev}, membership3::Role::Viewer}};
  history[editor] = {{membership3::Stamp{1, vault_dev}, membership3::Role::Viewer},
                     {membership3::Stamp{2, vault_dev}, membership3::Role::Editor}};
  for (uint8_t seed : {2, 3}) {
    membership3::MemberDevice md;
    md.signing_key = member_key(seed).to_bytes();
    md.device = membership3::device_id(member_key(seed));
    md.folder = kShared;
    ASSERT_TRUE(m.members.insert(md));
  }
  ops->core().replicas.emplace(id16(0x05), std::make_pair(std::string("r"), host.signer->verifying_key()));
  const std::string share = "share-ledger:" + record::hex16(kShared) + "@0";
  const std::string zero = "share-ledger:" + record::hex16(Id16{}) + "@0";
  using K = ledger3::EventScope::Kind;
  struct Case {
    Id16 device;
    std::string key_id;
    std::optional<K> kind;
  } cases[] = {
      {vault_dev, "ledger@0", K::Vault},   {stranger, "ledger@0", std::nullopt}, {vault_dev, share, K::SharedOwn},
      {viewer, share, K::SharedViewer},    {editor, share, K::SharedWriter},    {stranger, share, std::nullopt},
      {vault_dev, zero, std::nullopt},     {id16(0x05), "replica", K::Replica}, {vault_dev, "replica", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(record::hex16(c.device) + " " + c.key_id);
    auto scope = ops->scope3(c.device, c.key_id);
    EXPECT_EQ(scope ? std::optional<K>(scope->kind) : std::nullopt, c.kind);
  }
  // Organisation trust: without an organisation nobody is refused; with one,
  // a vault device outside the roster is, this device never.
  EXPECT_FALSE(ops->org_untrusted3(vault_dev));
  host.organisation = true;
  host.outside_roster = {record::hex16(vault_dev), host.device};
  EXPECT_TRUE(ops->org_untrusted3(vault_dev));
  EXPECT_FALSE(ops->scope3(vault_dev, "ledger@0"));
  EXPECT_FALSE(ops->org_untrusted3(host.id()));
  m.revoked.insert(vault_dev);
  EXPECT_FALSE(ops->org_untrusted3(vault_dev));
}

TEST(LedgerScopes, SharedFoldersAndAnnouncedSet) {
  World w;
  Members3& m = w.ops->core().members;
  w.hold_two_folders();
  add_folder(m, id16(0x53), true);  // shared, but its keys are not held here
  EXPECT_EQ(w.ops->shared_folders(), std::vector<Id16>{kShared});

  EXPECT_TRUE(announced3(w.host.home()).empty());
  w.host.dir.write("state/shared3.json", "{not json");
  EXPECT_TRUE(announced3(w.host.home()).empty());
}

TEST(LedgerCommit, SealsJournalsAndPushesToEveryStorage) {
  World w;
  // Nothing waiting: no gate, nothing sealed, no journal.
  w.ops->alarm().problems.push_back({"local_files_damaged", "x"});
  EXPECT_EQ(*w.ops->commit3(), std::nullopt);
  w.ops->alarm().problems.clear();

  w.pend({stored("one", 1), stored("two", 2), {ledger3::StorageRetired{"old"}}});
  auto seq = w.ops->commit3();
  ASSERT_TRUE(seq.ok()) << seq.error().full();
  EXPECT_EQ(*seq, std::optional<uint64_t>(1));
  EXPECT_TRUE(w.ops->core().pending.empty());
  EXPECT_FALSE(fs::exists(w.ledger("pending3.json")));
  EXPECT_EQ(w.host.clock, 1u);
  for (auto* s : {w.one.get(), w.two.get()}) {
    EXPECT_TRUE(w.object(*s, 1));
    EXPECT_EQ(w.ops->core().store.pushed().prefix.at(s->name()), 1u);
    EXPECT_EQ(w.ops->core().store.pushed().storages.at(s->name()), 1u);
  }

  // The merged view holds them; a second build applies nothing and leaves view.rec alone.
  auto view = w.ops->view3();
  ASSERT_TRUE(view.ok()) << view.error().full();
  EXPECT_EQ(view->holders(h32(1)), std::vector<std::string>{"one"});
  EXPECT_TRUE(view->retired.contains("old"));
  const auto written = fs::last_write_time(w.ledger("view.rec"));
  fs::last_write_time(w.ledger("view.rec"), written - std::chrono::hours(1));
  w.ops->reset_view();
  ASSERT_TRUE(w.ops->view3().ok());
  EXPECT_EQ(fs::last_write_time(w.ledger("view.rec")), written - std::chrono::hours(1));
}

TEST(LedgerCommit, RefusalsKeepTheEventsWaiting) {
  World w;
  // The write gate refuses before anything is touched.
  w.ops->alarm().fork = "two copies";
  w.pend({stored("one", 1)});
  EXPECT_EQ(w.ops->commit3().error().full(),
            "two copies; this device signs nothing more: pair this computer again as a new device (`brimlo reset "
            "--yes`, then `brimlo join`)");
  EXPECT_EQ(w.ops->core().pending.size(), 1u);
  EXPECT_FALSE(fs::exists(w.ledger("pending3.json")));

  // Fenced: the gate refuses too, and the events stay.
  w.ops->alarm().fork.reset();
  w.ops->set_fenced(true);
  EXPECT_TRUE(w.ops->commit3().error().full().starts_with("the storages hold newer ledger batches of this device"));
  EXPECT_EQ(w.ops->core().pending.size(), 1u);
  EXPECT_EQ(w.ops->own_head3(), 0u);

  // A member device cannot write for the vault.
  w.ops->set_fenced(false);
  w.host.member = true;
  EXPECT_EQ(w.ops->commit3().error().full(), "a member device writes only for its shared folder");
  EXPECT_EQ(w.ops->core().pending.size(), 1u);
  w.host.member = false;

  // Inside a cycle only the journal is written; commit_now commits anyway.
  w.ops->set_cycle(true);
  w.pend({stored("one", 2)});
  EXPECT_EQ(*w.ops->commit3(), std::nullopt);
  EXPECT_EQ(load_pending3(w.host.home()).first.size(), 2u);
  EXPECT_EQ(*w.ops->commit_now(), std::optional<uint64_t>(1));
  EXPECT_TRUE(w.ops->cycle());
  EXPECT_FALSE(fs::exists(w.ledger("pending3.json")));

  // A removed device drops what waits.
  w.pend({stored("one", 3)});
  w.host.dir.write("ledger/pending.json", "[]");
  w.host.is_removed = true;
  EXPECT_EQ(w.ops->commit3().error().full(), "this device was removed from the vault");
  EXPECT_TRUE(w.ops->core().pending.empty());
  EXPECT_FALSE(fs::exists(w.ledger("pending.json")));
}

TEST(LedgerCommit, EventsOfSharedFoldersGoToTheirShareLedger) {
  World w;
  w.hold_two_folders();
  // The folder was announced already, so only the events themselves are sealed.
  w.host.dir.write("state/shared3.json", "[\"" + record::hex16(kShared) + "\"]");
  ledger3::RecordPublished snapshot{};
  snapshot.kind = 4;
  snapshot.scope = kShared;
  w.pend({stored("one", 1, kShared), stored("one", 2, id16(0x52)), {snapshot}});
  ASSERT_EQ(*w.ops->commit3(), std::optional<uint64_t>(2));
  auto first = ledger3::LedgerStore::read_record(w.ops->core().store.batch_path(w.host.id(), 1)).value();
  auto second = ledger3::LedgerStore::read_record(w.ops->core().store.batch_path(w.host.id(), 2)).value();
  EXPECT_EQ(first->scope, Id16{});
  EXPECT_EQ(first->key_id, "ledger@0");
  EXPECT_EQ(second->scope, kShared);
  EXPECT_EQ(second->key_id, "share-ledger:" + record::hex16(kShared) + "@0");
  EXPECT_EQ(w.host.clock, 2u);
}

TEST(LedgerCommit, NewlySharedFolderIsAnnouncedOnce) {
  World w;
  Members3& m = w.ops->core().members;
  add_folder(m, kShared, false, w.host.id());
  m.granted.add(folder_keys(kShared, {0}));
  w.pend({stored("one", 1, kShared)});
  ASSERT_EQ(*w.ops->commit3(), std::optional<uint64_t>(1));

  // The folder becomes shared: its earlier pack is copied into its share ledger.
  add_folder(m, kShared, true, w.host.id());
  // Announcing signs a batch: a device that may not sign does not announce.
  w.ops->alarm().fork = "two copies";
  EXPECT_FALSE(w.ops->commit3().ok());
  EXPECT_TRUE(announced3(w.host.home()).empty());
  w.ops->alarm().fork.reset();
  auto seq = w.ops->commit3();
  ASSERT_TRUE(seq.ok()) << seq.error().full();
  EXPECT_EQ(*seq, std::optional<uint64_t>(2));
  auto rec = ledger3::LedgerStore::read_record(w.ops->core().store.batch_path(w.host.id(), 2)).value();
  EXPECT_EQ(rec->scope, kShared);
  EXPECT_EQ(announced3(w.host.home()), std::set<std::string>{record::hex16(kShared)});
  EXPECT_EQ(*w.ops->commit3(), std::nullopt);
}

TEST(LedgerJournal, DamagedJournalIsSetAsideAndSealedOneDropped) {
  World w;
  w.host.dir.write("ledger/pending3.json", R"([{"code": 7, "payload": [3, 97, 98, 99]}, {"code": 99, "payload": []}])");
  w.open();
  EXPECT_TRUE(w.ops->core().pending.empty());
  EXPECT_FALSE(fs::exists(w.ledger("pending3.json")));
  EXPECT_EQ(w.ops->alarm().notes,
            std::vector<std::string>{
                "events waiting for the next batch could not be read; the next sync records the blocks again"});

  // A crash between sealing and tidying: the next open finds the events sealed.
  w.pend({stored("one", 1), stored("one", 2)});
  ASSERT_TRUE(w.ops->commit3().ok());
  w.pend({stored("one", 3)});
  ASSERT_TRUE(w.ops->commit3().ok());
  ASSERT_TRUE(write_pending3(w.host.home(), {stored("one", 2), stored("one", 3)}).ok());
  w.open();
  EXPECT_TRUE(w.ops->core().pending.empty());
  EXPECT_FALSE(fs::exists(w.ledger("pending3.json")));
  // Events that were never sealed come back as pending.
  ASSERT_TRUE(write_pending3(w.host.home(), {stored("one", 1), stored("one", 9)}).ok());
  w.open();
  EXPECT_EQ(w.ops->core().pending.size(), 2u);

  // A legacy backup-stopped event is sealed as a format-3 event; a chunk event is dropped.
  w.host.dir.write("ledger/pending.json",
                   R"([{"type": "backup_stopped", "backup": "0102030405060708090a0b0c0d0e0f10"},
                       {"type": "chunk_on_device", "folder": "aa", "chunk": "bb", "object": "o", "size": 1}])");
  w.open();
  ASSERT_EQ(w.ops->legacy().size(), 2u);
  w.ops->core().pending.clear();
  ASSERT_EQ(*w.ops->commit3(), std::optional<uint64_t>(3));
  EXPECT_FALSE(fs::exists(w.ledger("pending.json")));
  auto rec = ledger3::LedgerStore::read_record(w.ops->core().store.batch_path(w.host.id(), 3)).value();
  ASSERT_TRUE(rec);
}

TEST(LedgerPush, GapsForksJunkAndUnreachableStorages) {
  World w;
  for (uint8_t i = 1; i <= 4; ++i) {
    w.pend({stored("one", i)});
    ASSERT_TRUE(w.ops->commit3().ok());
  }
  const crypto::VerifyingKey own = w.host.signer->verifying_key();
  ledger3::LedgerStore& store = w.ops->core().store;
  // A storage that lost batch 2 while keeping its watermark gets it again.
  ASSERT_TRUE(w.one->remove(ledger3::checkpoint::batch_key(w.host.id(), 2)).ok());
  ASSERT_TRUE(store.set_pushed_prefix("one", 4).ok());
  EXPECT_EQ(*w.ops->push_contiguous(*w.one, own), 4u);  // the prefix vouches for it
  ASSERT_TRUE(store.set_pushed_prefix("one", 1).ok());
  ASSERT_TRUE(store.set_pushed("one", 4).ok());
  EXPECT_EQ(*w.ops->push_contiguous(*w.one, own), 4u);
  EXPECT_TRUE(w.object(*w.one, 2));

  // A local hole lets later batches through but keeps the prefix below it.
  auto fresh = std::make_shared<testing::MemoryStorage>("fresh");
  fs::rename(store.batch_path(w.host.id(), 3), w.ledger("aside"));
  EXPECT_EQ(*w.ops->push_contiguous(*fresh, own), 2u);
  EXPECT_TRUE(w.object(*fresh, 4));
  fs::rename(w.ledger("aside"), store.batch_path(w.host.id(), 3));

  // Junk under a batch name only warns and holds the prefix.
  auto junk = std::make_shared<testing::MemoryStorage>("junk");
  ASSERT_TRUE(junk->put_if_absent(ledger3::checkpoint::batch_key(w.host.id(), 2), Bytes{1, 2, 3}).ok());
  testing::CapturedLog log;
  EXPECT_EQ(*w.ops->push_contiguous(*junk, own), 1u);
  EXPECT_EQ(log.messages(log::Level::Warn), std::vector<std::string>{"ledger: junk under this device's batch name"});

  // One unreachable storage among three does not fail the push.
  auto broken = std::make_shared<testing::FaultStorage>(std::make_shared<testing::MemoryStorage>("broken"));
  broken->set_fault([](testing::StorageOp, std::string_view) { return Error("connection refused"); });
  w.host.unreachable = {"broken"};
  w.host.storages = {w.one, broken, w.two};
  EXPECT_TRUE(w.ops->push_own_batches3().ok());
  EXPECT_EQ(w.host.down, std::vector<std::string>{"broken"});
  EXPECT_EQ(store.pushed().prefix.at("two"), 4u);

  // A different batch signed by this device under one of its names is a fork:
  // another copy of the device (same key) wrote its own batch 1 there.
  auto other = std::make_shared<testing::MemoryStorage>("other");
  World twin;
  twin.host.storages = {other};
  twin.pend({stored("one", 9)});
  ASSERT_TRUE(twin.ops->commit3().ok());
  w.host.storages = {other, w.one};
  auto pushed = w.ops->push_own_batches3();
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().full(),
            "ledger fork: storage other already holds a different batch 1 of this device (restored from an old copy?)");
  EXPECT_TRUE(w.ops->fenced());
}

TEST(LedgerView, CutOffDevicesAndAMissingLedgerDirectory) {
  World w;
  w.pend({stored("one", 1)});
  ASSERT_TRUE(w.ops->commit3().ok());
  w.pend({stored("one", 2)});
  ASSERT_TRUE(w.ops->commit3().ok());
  // A device cut off at seq 1: its later batches never enter the view.
  w.ops->core().members.cutoffs[w.host.id()] = 1;
  w.ops->reset_view();
  auto view = w.ops->view3();
  ASSERT_TRUE(view.ok());
  EXPECT_FALSE(view->holders(h32(1)).empty());
  EXPECT_TRUE(view->holders(h32(2)).empty());

  // Without the ledger directory the view is built and nothing is written.
  testing::TestLedgerHost bare;
  auto ops = LedgerOps::open(bare).value();
  fs::remove_all(bare.home() / "ledger");
  EXPECT_TRUE(ops->view3().ok());
  EXPECT_FALSE(fs::exists(bare.home() / "ledger"));
}

TEST(LedgerView, AnUnreadableBatchFailsAndDropsTheCache) {
  World w;
  w.pend({stored("one", 1)});
  ASSERT_TRUE(w.ops->commit3().ok());
  w.ops->core().members.devices.devices.erase(w.host.id());  // a new context on the next build
  const fs::path batch = w.ops->core().store.batch_path(w.host.id(), 1);
  fs::remove(w.ledger("view.rec"));
  fs::remove(batch);
  fs::create_directory(batch);  // present, but not readable as a file
  EXPECT_FALSE(w.ops->view3().ok());
  EXPECT_FALSE(w.ops->core().view.has_value());
  EXPECT_FALSE(fs::exists(w.ledger("view.rec")));
}

}  // namespace
}  // namespace brimlo::engine

namespace brimlo::engine {
namespace {

TEST(LedgerRecovery, RefusingAForkAndTheLostEverywhereCheck) {
  World w;
  Error e = w.ops->refuse_fork("two histories");
  EXPECT_EQ(e.full(),
            "two histories; this device signs nothing more: pair this computer again as a new device (`brimlo reset "
            "--yes`, then `brimlo join`)");
  EXPECT_TRUE(w.ops->fenced());
  EXPECT_EQ(w.ops->ledger_health().state, "forked");
  w.open();  // the notice survives a restart
  EXPECT_TRUE(w.ops->fenced());
  EXPECT_EQ(w.ops->alarm().fork, std::optional<std::string>("two histories"));

  env::ManualClock clock;
  env::ScopedClock scoped(clock);
  World lost;
  lost.host.files_held = true;
  EXPECT_TRUE(*lost.ops->ledger_lost_everywhere(false));
  EXPECT_EQ(lost.ops->ledger_health().state, "no_ledger");
  // Within the hour the answer is reused, unless forced.
  lost.host.files_held = false;
  EXPECT_TRUE(*lost.ops->ledger_lost_everywhere(false));
  EXPECT_FALSE(*lost.ops->ledger_lost_everywhere(true));
  // A member device never asks.
  lost.host.member = true;
  lost.ops->alarm().lost_checked_utc = 1;
  EXPECT_FALSE(*lost.ops->ledger_lost_everywhere(true));
  EXPECT_EQ(lost.ops->alarm().lost_checked_utc, 1);
}

}  // namespace
}  // namespace brimlo::engine
