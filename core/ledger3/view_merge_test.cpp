#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "core/ledger3/view.h"
#include "tests/support/ledger3_views.h"

namespace brimlo::ledger3 {
namespace {

using namespace testing::view_ids;
using testing::canonical;
using testing::id16;
using testing::view_batch;

LedgerView applied(const std::vector<Batch>& batches, const EventScope& scope = EventScope::vault()) {
  LedgerView v;
  for (const Batch& b : batches) v.apply_scoped_with(b, scope, NoRoles{});
  return v;
}

PackStored stored(const std::string& storage, const Hash32& pack, const Id16& folder, uint8_t cls = 1) {
  return {storage, pack, cls, folder, 1};
}

// Gives the view `n` devices before any real one, so real devices get other indexes.
void prefill_devices(LedgerView& v, int n) {
  for (int i = 0; i < n; ++i) {
    Id16 id{};
    id[0] = 0x55;
    id[1] = static_cast<uint8_t>(i);
    (void)v.tables.dev(id);
  }
}

// Counters tell how much work was done, not what the ledgers say.
std::string content(LedgerView v) {
  v.events_refused = v.events_unknown = v.spare_count = 0;
  return canonical(v);
}

TEST(Ledger3Merge, IntoAnEmptyViewGivesTheSourceWithOwnNumbering) {
  LedgerView source = applied({view_batch(kA, 1, 3, {{stored("home", kP, kF)}, {PackVerified{{"cloud", kQ}}}}),
                               view_batch(kB, 1, 4, {{PackDropped{{"home", kP}}}, {DeviceEnrolled{"desk"}}})});
  source.apply_scoped_with(view_batch(kC, 1, 2, {{stored("home", kP, kF)}}), EventScope::shared_writer(kF), NoRoles{});
  (void)source.tables.storage("unused");
  LedgerView target;
  prefill_devices(target, 2);
  target.merge(source);
  EXPECT_EQ(canonical(target), canonical(source));
  EXPECT_FALSE(target.tables.find_storage("unused"));  // only what the source refers to
  EXPECT_EQ(*target.tables.find_dev(kA), 2u);

  // A second merge changes only the sums.
  LedgerView twice = target;
  twice.merge(source);
  EXPECT_EQ(twice.batches, 2 * target.batches);
  twice.batches = target.batches;
  EXPECT_EQ(canonical(twice), canonical(target));
  EXPECT_EQ(twice.packs.find(kP)->member_events->size(), 1u);
}

TEST(Ledger3Merge, DeviceMarksMoveBetweenMasksAndExtraMarks) {
  const LedgerView low = applied({view_batch(kA, 1, 3, {{stored("home", kP, kF)}})});
  LedgerView high;
  prefill_devices(high, 70);
  high.merge(low);
  const uint16_t a = *high.tables.find_dev(kA);
  EXPECT_EQ(a, 70u);
  EXPECT_EQ(high.packs.find(kP)->place(0)->stored_by, 0u);
  EXPECT_EQ(high.extra_marks.at({kP, 0, kMarkStored}), std::set<uint16_t>{70});
  EXPECT_EQ(high.holders(kP), std::vector<std::string>{"home"});

  LedgerView back;
  back.merge(high);
  EXPECT_EQ(*back.tables.find_dev(kA), 0u);
  EXPECT_EQ(back.packs.find(kP)->place(0)->stored_by, 1u);
  EXPECT_TRUE(back.extra_marks.empty());
  EXPECT_EQ(canonical(back), canonical(low));
}

TEST(Ledger3Merge, StampsDecideWhateverTheOrder) {
  // A store known on one side, a later drop of the same place on the other;
  // two origins; names; snapshots expired on one side and taken on the other.
  const LedgerView one = applied({view_batch(kA, 1, 3, {{stored("home", kP, kF, 1)},
                                                        {DeviceEnrolled{"old"}},
                                                        {SnapshotTaken{kG, 1, 10, 20, 3, 4}}})});
  LedgerView two = applied({view_batch(kB, 1, 5, {{PackDropped{{"home", kP}}},
                                                  {stored("cloud", kP, kG, 4)},
                                                  {SnapshotExpired{kG, kA, 1}}})});
  two.apply_scoped_with(view_batch(kA, 2, 1, {{DeviceEnrolled{"older"}}}), EventScope::vault(), NoRoles{});
  for (bool swap : {false, true}) {
    LedgerView v = swap ? two : one;
    v.merge(swap ? one : two);
    EXPECT_EQ(v.pack_folder(kP), kG) << swap;
    EXPECT_EQ(v.packs.find(kP)->size_class, 4u);
    const PackPlace& home = *v.packs.find(kP)->place(*v.tables.find_storage("home"));
    EXPECT_EQ(home.stored_at, 3u);
    EXPECT_EQ(home.dropped_at, 5u);
    EXPECT_FALSE(v.is_held(kP, "home"));
    EXPECT_EQ(v.device_names.at(kA), "old");  // clock 3 beats clock 1
    const SnapshotRecord& s = v.snapshots.at({kG, kA, 1});
    EXPECT_TRUE(s.taken && s.expired);
    EXPECT_EQ(s.files, 3u);
  }
}

Announcement ann(uint8_t kind, uint64_t seq, uint64_t base, uint8_t hash) {
  return {kind, kF, seq, base, 1, testing::h32(hash), 100};
}

TEST(Ledger3Merge, StreamBasesDiscardOlderAnnouncementsAndConflicts) {
  // The target saw seqs 1 and 2 of a stream, with a conflict at 2; the source
  // knows a base at 3.
  LedgerView target = applied({view_batch(kA, 1, 1, {{RecordPublished{ann(2, 1, 1, 1)}}}),
                               view_batch(kA, 2, 2, {{RecordPublished{ann(2, 2, 1, 2)}}}),
                               view_batch(kA, 3, 3, {{RecordPublished{ann(2, 2, 1, 3)}}}),
                               view_batch(kA, 4, 4, {{RecordPublished{ann(4, 5, 1, 4)}}}),
                               view_batch(kA, 5, 5, {{RecordPublished{ann(4, 5, 1, 5)}}})});
  const StreamKey maps{2, kF, kA}, snaps{4, kF, kA};
  ASSERT_TRUE(target.conflicts.contains({maps, 2}));
  const LedgerView source = applied({view_batch(kA, 9, 9, {{RecordPublished{ann(2, 3, 3, 7)}}})});
  target.merge(source);
  EXPECT_EQ(target.streams.at(maps).base, 3u);
  EXPECT_EQ(target.streams.at(maps).announced.size(), 1u);
  EXPECT_FALSE(target.conflicts.contains({maps, 2}));
  EXPECT_TRUE(target.conflicts.contains({snaps, 5}));

  // Conflicts of the source below the target's base are not taken over; a
  // snapshot stream's always are.
  LedgerView with_conflicts;
  with_conflicts.conflicts = {{maps, 1}, {snaps, 1}};
  target.merge(with_conflicts);
  EXPECT_FALSE(target.conflicts.contains({maps, 1}));
  EXPECT_TRUE(target.conflicts.contains({snaps, 1}));
}

TEST(Ledger3Restrict, KeepsOnlyWhatTheDeviceSaid) {
  LedgerView v = applied({view_batch(kA, 1, 3, {{stored("home", kP, kF)}, {DeviceEnrolled{"a"}}}, 100, {{kB, 1}}),
                          view_batch(kB, 1, 4, {{PackVerified{{"home", kP}}}, {SnapshotExpired{kG, kA, 1}},
                                                {SnapshotTaken{kG, 2, 1, 2, 3, 4}}, {SnapshotExpired{kG, kB, 2}}},
                                     200)});
  v.apply_scoped_with(view_batch(kC, 1, 5, {{PackDropped{{"home", kP}}}}), EventScope::shared_writer(kF), NoRoles{});
  v.finished = true;
  v.forked = {kA};
  v.events_refused = 9;

  const LedgerView b = v.restricted_to(kB);
  EXPECT_FALSE(b.finished);
  EXPECT_TRUE(b.forked.empty());
  EXPECT_EQ(b.events_refused, 0u);
  EXPECT_EQ(b.batches, v.batches);
  EXPECT_EQ(b.tables, v.tables);
  const PackRecord& p = *b.packs.find(kP);
  EXPECT_FALSE(p.has_origin());
  EXPECT_FALSE(p.member_events);
  const PackPlace& home = *p.place(*v.tables.find_storage("home"));
  EXPECT_EQ(home, (PackPlace{0, uint64_t{1} << *v.tables.find_dev(kB), 0, 0, 4, 0, 0, 200}));
  EXPECT_TRUE(b.vault_acks.contains(kB) && !b.vault_acks.contains(kA));
  EXPECT_TRUE(b.device_names.empty());
  // A's snapshot expired by B stays an expired mark; B's own one stays whole.
  EXPECT_EQ(b.snapshots.at({kG, kA, 1}), (SnapshotRecord{false, 0, 0, 0, 0, true, std::nullopt}));
  EXPECT_TRUE(b.snapshots.at({kG, kB, 2}).taken);

  const LedgerView c = v.restricted_to(kC);
  EXPECT_EQ(c.packs.find(kP)->member_events->size(), 1u);
  EXPECT_TRUE(c.packs.find(kP)->places.empty());

  // An unknown device keeps the copied parts and the expired snapshot marks only.
  const LedgerView none = v.restricted_to(id16(0x01));
  EXPECT_TRUE(none.packs.empty());
  EXPECT_EQ(none.snapshots.size(), 2u);
  EXPECT_EQ(none.folders, v.folders);

  for (const Id16& d : {kA, kB, kC}) EXPECT_EQ(v.restricted_to(d).restricted_to(d), v.restricted_to(d));
}

TEST(Ledger3Restrict, DevicesFrom64OnKeepTheirPlaceThroughExtraMarks) {
  LedgerView v;
  prefill_devices(v, 70);
  v.apply_scoped_with(view_batch(kA, 1, 3, {{stored("home", kP, kF)}}), EventScope::vault(), NoRoles{});
  v.apply_scoped_with(view_batch(kB, 1, 4, {{PackVerified{{"home", kP}}}}), EventScope::vault(), NoRoles{});
  const LedgerView a = v.restricted_to(kA);
  const PackRecord& p = *a.packs.find(kP);
  EXPECT_TRUE(p.has_origin());
  EXPECT_EQ(p.place(0)->stored_by | p.place(0)->verified_by, 0u);
  EXPECT_EQ(p.place(0)->stored_at, 3u);
  EXPECT_EQ(p.place(0)->verified_at, 0u);
  EXPECT_EQ(a.extra_marks, (ExtraMarks{{{kP, 0, kMarkStored}, {70}}}));
  EXPECT_EQ(a.restricted_to(kA), a);
}

// Random ledgers of a few devices over a small universe of packs, storages,
// folders and streams, so that their events meet.
struct RandomLedgers {
  std::vector<Id16> devices = {kA, kB, kC, id16(0xD0)};
  std::vector<EventScope> scopes = {EventScope::vault(), EventScope::vault(), EventScope::vault(),
                                    EventScope::shared_writer(kF)};
  std::vector<std::vector<Batch>> batches;

  explicit RandomLedgers(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const std::vector<std::string> storages = {"home", "cloud", "usb"};
    const std::vector<Id16> folders = {kF, kG, Id16{}};
    for (size_t d = 0; d < devices.size(); ++d) {
      std::vector<Batch> mine;
      const int n = 1 + pick(6);
      for (int s = 1; s <= n; ++s) {
        std::vector<Event> events;
        for (int e = 0, m = 1 + pick(4); e < m; ++e) {
          const Hash32 pack = testing::h32(static_cast<uint8_t>(1 + pick(4)));
          const std::string& storage = storages[pick(3)];
          switch (pick(9)) {
            case 0:
            case 1: events.push_back({PackStored{storage, pack, static_cast<uint8_t>(pick(6)), folders[pick(3)], 1}}); break;
            case 2: events.push_back({PackVerified{{storage, pack}}}); break;
            case 3: events.push_back({PackDropped{{storage, pack}}}); break;
            case 4: events.push_back({DeviceEnrolled{fmt::format("n{}", pick(3))}}); break;
            case 5: events.push_back({SnapshotTaken{kG, static_cast<uint64_t>(1 + pick(2)), 1, 2, 3, 4}}); break;
            case 6: events.push_back({SnapshotExpired{kG, devices[pick(3)], static_cast<uint64_t>(1 + pick(2))}}); break;
            case 7: {
              const uint64_t seq = 1 + pick(4);
              events.push_back({RecordPublished{{static_cast<uint8_t>(pick(2) ? 2 : 4), kF, seq,
                                                 pick(2) ? seq : 1, 1, testing::h32(static_cast<uint8_t>(pick(2))),
                                                 10}}});
              break;
            }
            default: events.push_back({FolderAdded{folders[pick(2)]}}); break;
          }
        }
        std::vector<std::pair<Id16, uint64_t>> seen;
        if (pick(2)) seen.emplace_back(devices[pick(3)], 1 + pick(5));
        mine.push_back(view_batch(devices[d], s, 1 + pick(8), events, 100 * s, seen));
      }
      batches.push_back(std::move(mine));
    }
  }

  // Every batch applied, devices interleaved at random.
  LedgerView all(std::mt19937& rng, const std::vector<size_t>& from, LedgerView v = {}) const {
    std::vector<size_t> next = from;
    for (;;) {
      std::vector<size_t> open;
      for (size_t d = 0; d < devices.size(); ++d)
        if (next[d] < batches[d].size()) open.push_back(d);
      if (open.empty()) return v;
      const size_t d = open[rng() % open.size()];
      v.apply_scoped_with(batches[d][next[d]++], scopes[d], NoRoles{});
    }
  }
};

TEST(Ledger3Merge, CheckpointsAtAnyPositionInAnyMergeOrderGiveTheSameContent) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    const RandomLedgers ledgers(seed);
    std::mt19937 rng(seed * 7919);
    const size_t n = ledgers.devices.size();
    const LedgerView reference = ledgers.all(rng, std::vector<size_t>(n, 0));
    const std::string want = content(reference);

    // Each device's own view up to a random cut stands in for its first batches.
    std::vector<size_t> cut(n);
    std::vector<LedgerView> checkpoints(n);
    for (size_t d = 0; d < n; ++d) {
      cut[d] = rng() % (ledgers.batches[d].size() + 1);
      for (size_t i = 0; i < cut[d]; ++i)
        checkpoints[d].apply_scoped_with(ledgers.batches[d][i], ledgers.scopes[d], NoRoles{});
    }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    LedgerView built;
    prefill_devices(built, static_cast<int>(rng() % 2) * 66);  // sometimes every real device lands at 64 or more
    for (size_t d : order) built.merge(checkpoints[d].restricted_to(ledgers.devices[d]));
    built = ledgers.all(rng, cut, std::move(built));
    ASSERT_EQ(content(built), want) << "seed " << seed;

    for (const Id16& d : ledgers.devices) {
      const LedgerView once = reference.restricted_to(d);
      ASSERT_EQ(once.restricted_to(d), once) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace brimlo::ledger3
