#include "core/snapshot3/reader.h"

#include <gtest/gtest.h>

#include "core/snapshot3/writer.h"
#include "tests/support/manifest_world.h"
#include "tests/support/memory_storage.h"

namespace brimlo::snapshot3 {
namespace {

using testing::h32;
using testing::id16;

const Id16 kBackup = id16(0xb0);
constexpr int64_t kNow = 10'000;

// The ledger's knowledge of snapshot streams and snapshots.
class FakeSnapshotLedger : public SnapshotLedger {
 public:
  std::set<Id16> forked_devices;
  std::set<std::pair<Id16, uint64_t>> forked_positions;  // (device, seq)
  std::map<SnapKey, SnapshotFacts> facts;
  bool backup_stopped = false;

  void announce(const Id16& device, uint64_t seq, uint64_t base, uint16_t parts = 1) {
    announced_[device][seq] = record::Announcement{record::Kind::Snapshot, kBackup, seq, base, parts, {}, 0, 0};
  }
  void take(const Id16& device, uint64_t seq, int64_t taken, int64_t expires) {
    facts[{device, seq}] = SnapshotFacts{taken, expires, seq * 10, seq * 100, true, false};
  }

  std::vector<record::AnnouncedStream> streams(record::Kind kind) const override {
    std::vector<record::AnnouncedStream> out;
    if (kind != record::Kind::Snapshot) return out;
    for (const auto& [device, seqs] : announced_) out.push_back({kBackup, device, seqs.rbegin()->first, 0, false});
    return out;
  }
  bool forked_device(const Id16& device) const override { return forked_devices.contains(device); }
  std::map<uint64_t, record::Announcement> announced(record::Kind kind, const Id16& scope,
                                                     const Id16& device) const override {
    auto it = announced_.find(device);
    if (kind != record::Kind::Snapshot || scope != kBackup || it == announced_.end()) return {};
    return it->second;
  }
  bool forked_at(record::Kind, const Id16&, const Id16& device, uint64_t seq) const override {
    return forked_positions.contains({device, seq});
  }
  std::optional<SnapshotFacts> snapshot(const Id16& backup, const Id16& device, uint64_t seq) const override {
    auto it = facts.find({device, seq});
    if (backup != kBackup || it == facts.end()) return std::nullopt;
    return it->second;
  }
  std::map<SnapKey, SnapshotFacts> snapshots(const Id16& backup) const override {
    return backup == kBackup ? facts : std::map<SnapKey, SnapshotFacts>{};
  }
  bool stopped(const Id16&) const override { return backup_stopped; }

 private:
  std::map<Id16, std::map<uint64_t, record::Announcement>> announced_;
};

TEST(SnapshotExpiry, TheNewestSnapshotOfARunningBackupIsKept) {
  FakeSnapshotLedger view;
  const Id16 d1 = id16(1), d2 = id16(2);
  EXPECT_EQ(kept_newest(view, kBackup), std::nullopt);
  view.take(d1, 1, 100, 200);  // long past its expiry
  EXPECT_EQ(kept_newest(view, kBackup), (SnapKey{d1, 1}));
  EXPECT_FALSE(expired_in(view, kBackup, d1, 1, std::nullopt, kNow));
  EXPECT_FALSE(expired_in(view, kBackup, d1, 1, 0, kNow));
  view.backup_stopped = true;
  EXPECT_TRUE(expired_in(view, kBackup, d1, 1, std::nullopt, kNow));
  view.backup_stopped = false;

  // Equal times: the higher seq, then the higher device id.
  view.take(d1, 2, 100, 20'000);
  EXPECT_EQ(kept_newest(view, kBackup), (SnapKey{d1, 2}));
  view.take(d2, 2, 100, 20'000);
  EXPECT_EQ(kept_newest(view, kBackup), (SnapKey{d2, 2}));
  view.forked_devices.insert(d2);
  EXPECT_EQ(kept_newest(view, kBackup), (SnapKey{d1, 2}));
  view.forked_devices.clear();
  EXPECT_TRUE(expired_in(view, kBackup, d1, 1, std::nullopt, kNow));
  EXPECT_FALSE(expired_in(view, kBackup, d1, 2, std::nullopt, kNow));
  EXPECT_TRUE(expired_in(view, kBackup, d1, 2, kNow, kNow));  // a given expiry stands in
  EXPECT_FALSE(expired_in(view, kBackup, d1, 9, std::nullopt, kNow));  // unknown to the ledger

  // Recorded as expired: expired, and no longer the kept one.
  view.facts[{d2, 2}].expired = true;
  EXPECT_TRUE(expired_in(view, kBackup, d2, 2, std::nullopt, kNow));
  EXPECT_EQ(kept_newest(view, kBackup), (SnapKey{d1, 2}));
}

TEST(SnapshotExpiry, ABaseLivesWhileADeltaNeedsIt) {
  FakeSnapshotLedger view;
  const Id16 d = id16(1);
  EXPECT_TRUE(deletable(view, kBackup, d, kNow).empty());
  view.announce(d, 1, 1);
  view.take(d, 1, 100, 200);  // expired base
  view.announce(d, 2, 1);
  view.take(d, 2, 300, 20'000);  // live delta on it
  view.announce(d, 3, 1);
  view.take(d, 3, 400, 500);  // expired delta
  view.announce(d, 4, 4);
  view.take(d, 4, 600, 700);  // the kept newest
  EXPECT_EQ(deletable(view, kBackup, d, kNow), std::vector<uint64_t>{3});

  BackupSnapshots snaps{.backup = kBackup};
  EXPECT_EQ(snaps.wanted(view, kNow), (std::vector<WantSnap>{{d, 1, 1, 1}, {d, 2, 1, 1}, {d, 4, 4, 1}}));
  view.forked_positions.insert({d, 2});
  EXPECT_EQ(snaps.wanted(view, kNow), (std::vector<WantSnap>{{d, 4, 4, 1}}));
  view.forked_positions.clear();

  view.facts[{d, 2}].expires_utc = 1000;
  EXPECT_EQ(deletable(view, kBackup, d, kNow), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(snaps.wanted(view, kNow), (std::vector<WantSnap>{{d, 4, 4, 1}}));
}

TEST(SnapshotExpiry, DeletesOnlyTheGivenRecordsOfTheStream) {
  auto memory = std::make_shared<testing::MemoryStorage>();
  const Id16 d = id16(1);
  auto put = [&](const Id16& backup, const Id16& device, uint64_t seq, uint16_t part) {
    const record::StreamRef s{record::Kind::Snapshot, backup, device, std::nullopt, std::nullopt};
    ASSERT_TRUE(*memory->put_if_absent(*s.part_name(seq, part), std::vector<uint8_t>{1}));
  };
  put(kBackup, d, 1, 0);
  put(kBackup, d, 1, 1);
  put(kBackup, d, 2, 0);
  put(kBackup, d, 3, 0);
  put(kBackup, id16(2), 1, 0);
  put(id16(0xb1), d, 1, 0);
  auto deleted = delete_records(*memory, kBackup, d, {1, 3, 9});
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, 3u);
  EXPECT_EQ(memory->list("")->size(), 3u);

  testing::FaultStorage faulty(memory);
  faulty.fail_nth(testing::StorageOp::Delete, 1, Error("no"));
  EXPECT_EQ(delete_records(faulty, kBackup, d, {2}).error().full(), "no");
}

struct SnapshotReading : ::testing::Test {
  testing::ManifestVault vault;
  testing::ManifestVault::Device& dev = vault.device(1);
  std::shared_ptr<testing::MemoryStorage> memory = std::make_shared<testing::MemoryStorage>();
  testing::FaultStorage storage{memory};
  record::RecordStore store{storage, vault.acceptor};
  FakeSnapshotLedger view;
  // Deltas stay deltas here whatever their size.
  SnapshotWriter writer{.backup = kBackup, .device = dev.id(), .size_ratio = 0};
  BackupSnapshots snaps{.backup = kBackup};
  record::RecordsRefused tally;

  FileEntry file(std::string path, uint64_t clock) {
    FileEntry e = testing::test_entry(std::move(path), dev.id(), clock);
    e.held = false;
    return e;
  }
  // Takes a snapshot of `files`: sealed, stored, announced and committed.
  record::SealedRecord take(const Files& files, int64_t taken, int64_t expires, bool force_base = false) {
    writer.force_base = force_base;
    auto p = writer.seal(dev.writer, vault.key, files, 1, taken, expires);
    EXPECT_TRUE(p.ok());
    record::SealedRecord sealed = p->sealed;
    for (const auto& [name, bytes] : sealed.parts) EXPECT_TRUE(*memory->put_if_absent(name, bytes));
    vault.announce(dev.id(), sealed);
    view.announce(dev.id(), sealed.seq, sealed.base, sealed.part_count);
    view.take(dev.id(), sealed.seq, taken, expires);
    writer.commit(std::move(*p));
    return sealed;
  }
  SnapshotPull pull() {
    auto r = snaps.pull(store, view, kNow, tally);
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() ? std::move(r).value() : SnapshotPull{};
  }
};

TEST_F(SnapshotReading, AnotherDeviceRebuildsEverySnapshot) {
  std::vector<Files> taken;
  Files files{{"a", file("a", 1)}, {"b", file("b", 2)}};
  take(files, 100, 20'000);
  taken.push_back(files);
  files["b"] = file("b", 3);
  files.erase("a");
  take(files, 200, 20'000);
  taken.push_back(files);
  files["c"] = file("c", 4);
  take(files, 300, 20'000, true);
  taken.push_back(files);

  SnapshotPull r = pull();
  EXPECT_EQ(r.loaded, 3u);
  EXPECT_TRUE(r.refused.empty());
  for (uint64_t seq = 1; seq <= 3; ++seq) EXPECT_EQ(*snaps.reconstruct(dev.id(), seq), taken[seq - 1]) << seq;
  EXPECT_EQ(snaps.reconstruct(dev.id(), 9).error().full(), "snapshot 9 is not loaded");

  auto listed = snaps.list(view, kNow);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], (SnapshotInfo{dev.id(), 3, 300, 20'000, 3, 30, 300}));
  EXPECT_EQ(listed[2].seq, 1u);

  // Loaded records are not fetched again.
  const uint64_t gets = storage.calls(testing::StorageOp::GetBounded);
  EXPECT_TRUE(snaps.wanted(view, kNow).empty());
  EXPECT_EQ(pull().loaded, 0u);
  EXPECT_EQ(storage.calls(testing::StorageOp::GetBounded), gets);
}

TEST_F(SnapshotReading, ADeltaWithoutItsBaseIsCountedNotStored) {
  auto base = take({{"a", file("a", 1)}}, 100, 20'000);
  take({{"a", file("a", 2)}}, 200, 20'000);
  for (const auto& [name, bytes] : base.parts) ASSERT_TRUE(memory->remove(name).ok());
  SnapshotPull r = pull();
  EXPECT_EQ(r.loaded, 0u);
  EXPECT_EQ(r.missing_base, 1u);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_TRUE(std::get_if<record::Incomplete>(&r.refused[0].reason) != nullptr);
  EXPECT_EQ(r.refused[0].name, base.parts[0].first);
  EXPECT_TRUE(snaps.loaded.empty());
}

TEST_F(SnapshotReading, ABaseOtherThanAnnouncedIsRefused) {
  take({{"a", file("a", 1)}}, 100, 20'000);
  take({{"a", file("a", 2)}}, 200, 20'000);
  view.announce(dev.id(), 2, 2, 1);  // the ledger says base, the record is a delta
  SnapshotPull r = pull();
  EXPECT_EQ(r.loaded, 1u);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<record::NotAsAnnounced>(r.refused[0].reason));
  EXPECT_EQ(r.refused[0].seq, 2u);

  // A storage error ends the pull.
  BackupSnapshots fresh{.backup = kBackup};
  storage.fail_nth(testing::StorageOp::GetBounded, 1, Error("gone"));
  EXPECT_FALSE(fresh.pull(store, view, kNow, tally).ok());
}

SnapshotBody body(uint64_t seq, uint64_t base, const Files& files, std::vector<std::string> removed = {},
                  const Id16& backup = kBackup) {
  manifest3::BodyHeader h;
  h.folder = backup;
  h.device = id16(1);
  h.seq = seq;
  h.base = base;
  std::vector<FileEntry> list;
  for (const auto& [path, e] : files) list.push_back(e);
  auto m = manifest3::ManifestBody::make(h, std::span<const FileEntry>(list), removed);
  SnapshotBody b;
  b.backup = backup;
  b.device = h.device;
  b.seq = seq;
  b.base = base;
  b.taken_utc = static_cast<int64_t>(seq);
  b.expires_utc = 20'000;
  b.ids = m.ids;
  b.entries = m.entries;
  b.removed = m.removed;
  return b;
}

TEST_F(SnapshotReading, AddingAndRebuildingByHand) {
  const Id16 d = id16(1);
  Files base{{"a", file("a", 1)}, {"b", file("b", 2)}, {"c", file("c", 3)}};
  EXPECT_EQ(snaps.add(body(2, 1, {})).type, AddOutcome::Type::BaseMissing);
  EXPECT_EQ(snaps.add(body(1, 1, base, {}, id16(0xb1))).refusal, "a snapshot of another backup");
  EXPECT_EQ(snaps.add(body(1, 1, base, {"x"})).refusal, "a base removes paths");
  EXPECT_EQ(snaps.add(body(1, 1, base)).type, AddOutcome::Type::Added);
  EXPECT_EQ(snaps.reconstruct(d, 2).error().full(), "snapshot 2 is not loaded");
  ASSERT_EQ(snaps.add(body(2, 1, {{"b", file("b", 5)}}, {"a"})).type, AddOutcome::Type::Added);
  Files want = base;
  want.erase("a");
  want["b"] = file("b", 5);
  EXPECT_EQ(*snaps.reconstruct(d, 2), want);
  EXPECT_EQ(snaps.add(body(3, 2, {})).refusal, "snapshot 3 names 2 as its base, which is not one");

  snaps.loaded.erase({d, 1});
  EXPECT_EQ(snaps.reconstruct(d, 2).error().full(), "the base 1 of snapshot 2 is not loaded");
}

TEST_F(SnapshotReading, ReferencesOfLiveSnapshotsAndTheBasesTheyShow) {
  const Id16 d = id16(1);
  // Objects: a → h32(2), b → h32(3), c → h32(4), b' → h32(6).
  Files base{{"a", file("a", 1)}, {"b", file("b", 2)}, {"c", file("c", 3)}};
  ASSERT_EQ(snaps.add(body(1, 1, base)).type, AddOutcome::Type::Added);
  ASSERT_EQ(snaps.add(body(2, 1, {{"b", file("b", 5)}}, {"a"})).type, AddOutcome::Type::Added);
  ASSERT_EQ(snaps.add(body(3, 1, {}, {"a"})).type, AddOutcome::Type::Added);
  view.take(d, 1, 1, 20'000);
  view.facts[{d, 1}].expired = true;  // the base's expiry was recorded
  view.take(d, 2, 2, 20'000);
  view.take(d, 3, 3, 20'000);
  auto refs = snaps.references(view, kNow);
  std::sort(refs.begin(), refs.end());
  // a is removed by both live deltas; b is replaced by one and still shown by the other; c by both.
  EXPECT_EQ(refs, (std::vector<Hash32>{h32(3), h32(4), h32(6)}));

  view.facts[{d, 1}].expired = false;  // a live base adds all of its own
  refs = snaps.references(view, kNow);
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(refs, (std::vector<Hash32>{h32(2), h32(3), h32(4), h32(6)}));
}

}  // namespace
}  // namespace brimlo::snapshot3
