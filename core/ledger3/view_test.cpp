#include "core/ledger3/view.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "tests/support/ledger3_views.h"

namespace brimlo::ledger3 {
namespace {

using testing::canonical;
using testing::id16;
using testing::view_batch;

const Id16 kA = id16(0xA0), kB = id16(0xB0), kC = id16(0xC0);
const Id16 kF = id16(0xF1), kG = id16(0xF2);
const Hash32 kP = testing::h32(0x11), kQ = testing::h32(0x22);

void apply(LedgerView& v, const Batch& b, const EventScope& scope = EventScope::vault()) {
  v.apply_scoped_with(b, scope, NoRoles{});
}

PackStored stored(const std::string& storage, const Hash32& pack, const Id16& folder, uint8_t cls = 1,
                  uint64_t map_seq = 1) {
  return {storage, pack, cls, folder, map_seq};
}

// Roles that answer from a table and count the questions.
class TableRoles final : public FolderRoles {
 public:
  std::map<std::pair<Id16, Id16>, RoleAnswer> answers;
  mutable int asked = 0;
  RoleAnswer writes_at(const Id16& device, const Id16& folder, uint64_t) const override {
    ++asked;
    auto it = answers.find({device, folder});
    return it == answers.end() ? RoleAnswer::Unknown : it->second;
  }
};

TEST(Ledger3View, EmptyBatchCountsAndRecordsAcknowledgementsByScope) {
  LedgerView v;
  apply(v, view_batch(kA, 1, 7, {}));
  EXPECT_EQ(v.batches, 1u);
  EXPECT_EQ(v.max_clock, 7u);
  ASSERT_TRUE(v.vault_acks.contains(kA));
  EXPECT_TRUE(v.vault_acks.at(kA).empty());

  apply(v, view_batch(kB, 1, 3, {}, 0, {{kA, 5}}), EventScope::replica());
  EXPECT_EQ(v.batches, 2u);
  EXPECT_EQ(v.max_clock, 7u);
  EXPECT_FALSE(v.vault_acks.contains(kB));

  apply(v, view_batch(kC, 1, 3, {}, 0, {{kA, 5}, {kB, 2}}), EventScope::shared_writer(kF));
  apply(v, view_batch(kC, 2, 4, {}, 0, {{kA, 4}}), EventScope::shared_writer(kF));
  EXPECT_EQ(v.folder_acks.at({kF, kC}), (AckMap{{kA, 5}, {kB, 2}}));
  EXPECT_EQ(v.acked(kC, kA, std::nullopt), 0u);
  EXPECT_EQ(v.acked(kC, kA, kF), 5u);
}

TEST(Ledger3View, StoresSetTheOriginByStampWhateverTheOrder) {
  // (device, seq, clock, index of the store in its batch) of two stores; the
  // second one given is the one that must win.
  struct Case {
    const char* what;
    Id16 dev1;
    uint64_t seq1, clock1;
    Id16 dev2;
    uint64_t seq2, clock2;
  };
  const std::vector<Case> cases = {
      {"higher clock", kB, 5, 1, kA, 1, 2},
      {"equal clocks, greater device id", kA, 9, 4, kB, 1, 4},
      {"one device, greater seq", kA, 1, 4, kA, 2, 4},
  };
  for (const Case& c : cases) {
    const Batch older = view_batch(c.dev1, c.seq1, c.clock1, {{stored("home", kP, kF, 1, 10)}});
    const Batch newer = view_batch(c.dev2, c.seq2, c.clock2, {{stored("home", kP, kG, 3, 20)}});
    for (bool swap : {false, true}) {
      LedgerView v;
      apply(v, swap ? newer : older);
      apply(v, swap ? older : newer);
      const PackRecord& r = *v.packs.find(kP);
      EXPECT_EQ(v.pack_folder(kP), kG) << c.what;
      EXPECT_EQ(v.pack_writer(kP), c.dev2) << c.what;
      EXPECT_EQ(r.size_class, 3) << c.what;
      EXPECT_EQ(r.map_seq, 20u) << c.what;
      EXPECT_EQ(r.stamp.clock, c.clock2) << c.what;
      EXPECT_EQ(r.stamp.seq, c.seq2) << c.what;
    }
  }
  // Within one batch the later event wins.
  LedgerView v;
  apply(v, view_batch(kA, 1, 1, {{stored("home", kP, kF)}, {stored("cloud", kP, kG)}}));
  EXPECT_EQ(v.pack_folder(kP), kG);
  EXPECT_EQ(v.packs.find(kP)->stamp.index, 1u);
  // An equal stamp changes nothing.
  apply(v, view_batch(kA, 1, 1, {{stored("home", kP, kF)}, {stored("cloud", kP, kG)}}));
  EXPECT_EQ(v.pack_folder(kP), kG);
  EXPECT_EQ(v.batches, 2u);
}

TEST(Ledger3View, StoresWithoutFolderOnlyAddPlaces) {
  LedgerView v;
  apply(v, view_batch(kA, 1, 5, {{stored("r", kP, Id16{}, 4, 0)}, {stored("r", kP, Id16{}, 2, 0)}}));
  const PackRecord* r = v.packs.find(kP);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->has_origin());
  EXPECT_EQ(r->folder, kNoFolder);
  EXPECT_EQ(r->size_class, 4);  // raised while no origin is set
  EXPECT_EQ(v.holders(kP), std::vector<std::string>{"r"});
  EXPECT_EQ(v.pack_writer(kP), std::nullopt);

  apply(v, view_batch(kB, 1, 1, {{stored("home", kP, kF, 1, 3)}}));
  apply(v, view_batch(kA, 2, 9, {{stored("r", kP, Id16{}, 5, 0)}}));
  EXPECT_EQ(r->size_class, 1);  // the origin holds now, later stores without folder leave it
  EXPECT_EQ(v.pack_writer(kP), kB);
  EXPECT_EQ(v.holders(kP), (std::vector<std::string>{"home", "r"}));
}

TEST(Ledger3View, VerificationBeforeAnyStoreCreatesARecordWithoutOrigin) {
  LedgerView v;
  apply(v, view_batch(kA, 1, 2, {{PackVerified{{"home", kP}}}, {PackDropped{{"cloud", kP}}}}));
  const PackRecord* r = v.packs.find(kP);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->folder, kNoFolder);
  EXPECT_EQ(r->writer, 0);
  EXPECT_EQ(r->stamp, PackStamp{});
  EXPECT_EQ(v.pack_writer(kP), std::nullopt);
  EXPECT_EQ(v.pack_folder(kP), std::nullopt);
  EXPECT_TRUE(v.holders(kP).empty());
  EXPECT_EQ(r->places.size(), 2u);

  apply(v, view_batch(kB, 1, 1, {{stored("home", kP, kF)}}));
  EXPECT_EQ(v.pack_writer(kP), kB);
  EXPECT_EQ(v.pack_folder(kP), kF);
  EXPECT_EQ(r->places.size(), 2u);  // one place per storage
}

TEST(Ledger3View, DropsAndLaterStoresKeepBothMarks) {
  LedgerView v;
  apply(v, view_batch(kA, 1, 1, {{stored("home", kP, kF)}}, 100));
  apply(v, view_batch(kB, 1, 2, {{PackDropped{{"home", kP}}}}, 200));
  const PackPlace& p = *v.packs.find(kP)->place(*v.tables.find_storage("home"));
  EXPECT_EQ(p.stored_at, 1u);
  EXPECT_EQ(p.dropped_at, 2u);
  EXPECT_EQ(p.stored_utc, 100u);
  EXPECT_FALSE(v.is_held(kP, "home"));
  EXPECT_TRUE(v.dropped_from(kP, "home"));

  apply(v, view_batch(kA, 2, 3, {{stored("home", kP, kF)}}, 50));
  EXPECT_EQ(p.stored_at, 3u);
  EXPECT_EQ(p.stored_utc, 100u);  // times only rise
  EXPECT_NE(p.dropped_by, 0u);
  EXPECT_TRUE(v.is_held(kP, "home"));
  EXPECT_FALSE(v.dropped_from(kP, "home"));
}

TEST(Ledger3View, DeviceIndexesFrom64OnAreKeptInExtraMarks) {
  LedgerView v;
  for (uint8_t i = 0; i < 65; ++i) {
    Id16 d{};
    d[0] = i;
    apply(v, view_batch(d, 1, 1, {{PackVerified{{"home", kP}}}}));
  }
  const uint16_t home = *v.tables.find_storage("home");
  const PackPlace& p = *v.packs.find(kP)->place(home);
  EXPECT_EQ(p.verified_by, ~uint64_t{0});  // index 63 sets the top bit
  EXPECT_EQ(v.extra_marks.at({kP, home, kMarkVerified}), std::set<uint16_t>{64});
  auto all = v.set_of(kP, home, kMarkVerified, p.verified_by);
  ASSERT_EQ(all.size(), 65u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(all.back()[0], 64);
}

TEST(Ledger3View, FullTablesRefuseInsteadOfWrapping) {
  LedgerView v;
  std::vector<Event> events;
  for (size_t i = 0; i < kMaxStorages + 1; ++i) {
    Hash32 pack{};
    pack[0] = static_cast<uint8_t>(i);
    pack[1] = static_cast<uint8_t>(i >> 8);
    events.push_back({PackVerified{{std::to_string(i), pack}}});
  }
  apply(v, view_batch(kA, 1, 1, events));
  EXPECT_EQ(v.tables.storages().size(), kMaxStorages);
  EXPECT_EQ(v.events_refused, 1u);
  EXPECT_EQ(v.tables.storage("one more"), std::nullopt);
  EXPECT_EQ(v.packs.size(), kMaxStorages);

  LedgerView d;
  for (size_t i = 0; i < kMaxDevices; ++i) {
    Id16 dev{};
    dev[0] = static_cast<uint8_t>(i);
    dev[1] = static_cast<uint8_t>(i >> 8);
    d.apply_scoped_with(view_batch(dev, 1, 1, {}), EventScope::replica(), NoRoles{});
  }
  EXPECT_EQ(d.tables.devices().size(), kMaxDevices);
  d.apply_scoped_with(view_batch(id16(0xEE), 1, 1, {{FolderAdded{kF}}, {DeviceEnrolled{"x"}}}),
                      EventScope::vault(), NoRoles{});
  EXPECT_EQ(d.events_refused, 2u);
  EXPECT_TRUE(d.folders.empty());
}

TEST(Ledger3View, BatchTimesAreClampedToThirtyTwoBits) {
  for (auto [time, want] : std::vector<std::pair<int64_t, uint32_t>>{
           {-5, 0}, {0, 0}, {4294967295, 4294967295u}, {int64_t{1} << 40, 4294967295u}}) {
    LedgerView v;
    apply(v, view_batch(kA, 1, 1, {{stored("home", kP, kF)}, {PackVerified{{"home", kP}}}}, time));
    const PackPlace& p = v.packs.find(kP)->places[0].place;
    EXPECT_EQ(p.stored_utc, want) << time;
    EXPECT_EQ(p.verified_utc, want) << time;
  }
}

TEST(Ledger3View, NamesSnapshotsFoldersAndRetirements) {
  LedgerView v;
  apply(v, view_batch(kA, 2, 5, {{DeviceEnrolled{"new"}}}));
  apply(v, view_batch(kA, 1, 4, {{DeviceEnrolled{"old"}}}));
  EXPECT_EQ(v.device_names.at(kA), "new");
  EXPECT_EQ(v.name_stamps.at(kA), (EventStamp{5, kA, 2, 0}));

  apply(v, view_batch(kB, 1, 1, {{SnapshotExpired{kF, kA, 3}}}));
  const SnapshotRecord& s = v.snapshots.at({kF, kA, 3});
  EXPECT_TRUE(s.expired);
  EXPECT_FALSE(s.taken);
  apply(v, view_batch(kA, 3, 6, {{SnapshotTaken{kF, 3, -7, 99, 10, 20}}}));
  EXPECT_TRUE(s.expired);
  EXPECT_TRUE(s.taken);
  EXPECT_EQ(s.taken_utc, -7);
  EXPECT_EQ(s.stamp, (EventStamp{6, kA, 3, 0}));
  apply(v, view_batch(kA, 1, 1, {{SnapshotTaken{kF, 3, 1, 1, 1, 1}}}));  // older: ignored
  EXPECT_EQ(s.files, 10u);

  apply(v, view_batch(kA, 4, 9, {{StorageRetired{"old"}}, {FolderAdded{kG}}, {BackupStopped{kF}}}));
  apply(v, view_batch(kB, 2, 3, {{StorageRetired{"old"}}}));
  EXPECT_EQ(v.retired.at("old"), 9u);
  EXPECT_EQ(v.folders, std::set<Id16>{kG});
  EXPECT_EQ(v.backups_stopped, std::set<Id16>{kF});
}

Announcement ann(uint8_t kind, uint64_t seq, uint64_t base, uint8_t hash, uint16_t parts = 1) {
  return {kind, kF, seq, base, parts, testing::h32(hash), 100};
}

TEST(Ledger3View, AnnouncementsKeepTheEarliestCarrierAndTheGreaterOfTwoVersions) {
  LedgerView v;
  apply(v, view_batch(kA, 7, 1, {{RecordPublished{ann(1, 1, 1, 9)}}}));
  apply(v, view_batch(kA, 3, 1, {{RecordPublished{ann(1, 1, 1, 9)}}}));
  EXPECT_EQ(v.announced(1, kF, kA, 1)->at, 3u);
  EXPECT_TRUE(v.conflicts.empty());

  v.announce(kA, 8, ann(1, 2, 1, 5));
  v.announce(kA, 9, ann(1, 2, 1, 4));  // smaller hash: stays out
  v.announce(kA, 10, ann(1, 2, 1, 6));
  EXPECT_EQ(v.announced(1, kF, kA, 2)->body_hash, testing::h32(6));
  EXPECT_EQ(v.announced(1, kF, kA, 2)->at, 10u);
  const StreamKey key{1, kF, kA};
  EXPECT_EQ(v.conflicts, (std::set<std::pair<StreamKey, uint64_t>>{{key, 2}}));

  // A newer base discards what lies below it, conflicts included.
  v.announce(kA, 11, ann(1, 3, 3, 7));
  EXPECT_EQ(v.streams.at(key).base, 3u);
  EXPECT_EQ(v.announced(1, kF, kA, 1), std::nullopt);
  EXPECT_TRUE(v.conflicts.empty());
  v.announce(kA, 12, ann(1, 2, 2, 8));  // an older base arriving late
  v.announce(kA, 12, ann(1, 1, 1, 8));
  EXPECT_EQ(v.streams.at(key).announced.size(), 1u);
  EXPECT_EQ(v.streams.at(key).base, 3u);

  // Snapshot streams keep everything.
  v.announce(kA, 1, ann(4, 1, 1, 1));
  v.announce(kA, 2, ann(4, 1, 1, 2));
  v.announce(kA, 3, ann(4, 5, 5, 1));
  const StreamKey snaps{4, kF, kA};
  EXPECT_EQ(v.streams.at(snaps).base, 0u);
  EXPECT_EQ(v.streams.at(snaps).announced.size(), 2u);
  EXPECT_TRUE(v.conflicts.contains({snaps, 1}));
}

TEST(Ledger3View, RolesThatDoNotWriteRefuseFolderEventsExceptUnderReplica) {
  TableRoles roles;
  roles.answers[{kA, kF}] = RoleAnswer::No;
  const std::vector<Event> events = {
      {stored("home", kP, kF)},                 // asks: refused
      {RecordPublished{ann(2, 1, 1, 1)}},       // asks: refused
      {RecordPublished{ann(4, 1, 1, 1)}},       // snapshot kind: not asked
      {stored("home", kQ, Id16{}, 1, 0)},       // no folder: not asked
      {PackVerified{{"home", kP}}},             // not asked
  };
  LedgerView v;
  v.apply_scoped_with(view_batch(kA, 1, 1, events), EventScope::vault(), roles);
  EXPECT_EQ(roles.asked, 2);
  EXPECT_EQ(v.events_refused, 2u);
  EXPECT_EQ(v.pack_folder(kP), std::nullopt);
  EXPECT_TRUE(v.announced(4, kF, kA, 1));
  EXPECT_FALSE(v.announced(2, kF, kA, 1));

  roles.asked = 0;
  LedgerView r;
  r.apply_scoped_with(view_batch(kA, 1, 1, events), EventScope::replica(), roles);
  EXPECT_EQ(roles.asked, 0);
  EXPECT_EQ(r.events_refused, 3u);  // the scope alone refuses what it must

  roles.answers[{kA, kF}] = RoleAnswer::Yes;
  LedgerView y;
  y.apply_scoped_with(view_batch(kA, 1, 1, events), EventScope::vault(), roles);
  EXPECT_EQ(y.events_refused, 0u);
}

TEST(Ledger3View, SharedScopesKeepPackEventsAsMemberEvents) {
  LedgerView v;
  const std::vector<Event> events = {
      {stored("home", kP, kF, 2, 4)},   // MarkStored
      {PackVerified{{"cloud", kP}}},    // MarkVerified
      {PackDropped{{"home", kQ}}},      // MarkDropped
      {stored("home", kP, kG, 2, 4)},   // other folder: refused
      {FolderAdded{kF}},                // refused
  };
  v.apply_scoped_with(view_batch(kB, 2, 7, events, 77), EventScope::shared_writer(kF), NoRoles{});
  EXPECT_EQ(v.events_refused, 2u);
  const PackRecord& p = *v.packs.find(kP);
  EXPECT_TRUE(p.places.empty());
  EXPECT_FALSE(p.has_origin());
  const uint16_t dev = *v.tables.find_dev(kB);
  const uint32_t f = *v.tables.find_folder(kF);
  ASSERT_TRUE(p.member_events);
  EXPECT_EQ(*p.member_events, (std::vector<MemberEvent>{
                                  {3, *v.tables.find_storage("home"), f, 2, 4, {7, 2, 0, dev}, 77},
                                  {4, *v.tables.find_storage("cloud"), f, 0, 0, {7, 2, 1, dev}, 77},
                              }));
  ASSERT_TRUE(v.packs.find(kQ)->member_events);
  EXPECT_EQ(v.packs.find(kQ)->member_events->at(0).kind, 5);
  EXPECT_TRUE(v.holders(kP).empty());

  // The folder's own devices apply the same events directly.
  LedgerView own;
  own.apply_scoped_with(view_batch(kB, 2, 7, events, 77), EventScope::shared_own(kF), NoRoles{});
  EXPECT_EQ(own.events_refused, 1u);
  EXPECT_FALSE(own.packs.find(kP)->member_events);
  EXPECT_EQ(own.holders(kP), std::vector<std::string>{"home"});
}

TEST(Ledger3View, ACopyIsAnIndependentValue) {
  LedgerView v;
  v.apply_scoped_with(view_batch(kB, 1, 1, {{stored("home", kP, kF)}}), EventScope::shared_writer(kF), NoRoles{});
  for (uint8_t i = 0; i < 40; ++i)
    apply(v, view_batch(kA, 1, 1, {{stored("s" + std::to_string(i), testing::h32(i), kF)}}));
  LedgerView copy = v;
  EXPECT_EQ(copy, v);
  copy.packs.find(kP)->member_events->clear();
  copy.packs.find(testing::h32(3))->place_mut(0).stored_at = 99;
  EXPECT_EQ(v.packs.find(kP)->member_events->size(), 1u);
  EXPECT_NE(copy, v);
  EXPECT_EQ(copy.tables.find_storage("s7"), v.tables.find_storage("s7"));
}

TEST(Ledger3View, MalformedAndUnknownEventsAreCounted) {
  Batch b = view_batch(kA, 1, 1, {{FolderAdded{kF}}});
  b.events.push_back({11, {1, 2, 3}});
  b.events.push_back({2, {1, 2}});  // a folder id too short
  LedgerView v;
  apply(v, b);
  EXPECT_EQ(v.events_unknown, 1u);
  EXPECT_EQ(v.events_refused, 1u);
  EXPECT_EQ(v.folders, std::set<Id16>{kF});
}

// Three devices' ledgers; every order of applying whole batches gives the same view.
std::vector<std::pair<Batch, EventScope>> scripted_vault() {
  const Id16 zero{};
  return {
      {view_batch(kA, 1, 1, {{DeviceEnrolled{"laptop"}}, {FolderAdded{kF}}, {stored("home", kP, kF, 2, 1)},
                             {RecordPublished{ann(2, 1, 1, 1)}}}),
       EventScope::vault()},
      {view_batch(kA, 2, 4, {{stored("cloud", kP, kF, 2, 1)}, {PackDropped{{"home", kP}}},
                             {RecordPublished{ann(2, 2, 1, 2)}}},
                  2000, {{kB, 1}}),
       EventScope::vault()},
      {view_batch(kB, 1, 2, {{DeviceEnrolled{"desk"}}, {PackVerified{{"cloud", kP}}}, {stored("home", kQ, kG, 1, 2)},
                             {SnapshotTaken{kG, 1, 10, 20, 3, 4}}},
                  1500, {{kA, 1}}),
       EventScope::vault()},
      {view_batch(kB, 2, 5, {{PackVerified{{"cloud", kP}}}, {StorageRetired{"old"}}, {stored("old", kQ, kG, 1, 2)}}),
       EventScope::vault()},
      {view_batch(kC, 1, 4, {{stored("replica:x", kP, zero, 0, 0)}, {PackVerified{{"replica:x", kQ}}}}),
       EventScope::replica()},
      {view_batch(kC, 2, 6, {{stored("home", kQ, kG, 3, 9)}, {PackDropped{{"home", kQ}}}, {PackVerified{{"home", kP}}}},
                  0, {{kA, 2}}),
       EventScope::shared_writer(kG)},
  };
}

TEST(Ledger3View, ResultDoesNotDependOnTheOrderOfDevices) {
  auto script = scripted_vault();
  LedgerView reference;
  for (const auto& [b, s] : script) apply(reference, b, s);
  const std::string want = canonical(reference);

  // Each device's batches stay in seq order; devices interleave every way.
  std::vector<int> order = {0, 0, 1, 1, 2, 2};  // device per step
  std::sort(order.begin(), order.end());
  int permutations = 0;
  do {
    LedgerView v;
    int next[3] = {0, 2, 4};
    for (int d : order) {
      const auto& [b, s] = script[next[d]++];
      apply(v, b, s);
    }
    EXPECT_EQ(canonical(v), want);
    ++permutations;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(permutations, 90);
}

TEST(Ledger3View, ScriptedVaultAnswersTheQueries) {
  LedgerView v;
  for (const auto& [b, s] : scripted_vault()) apply(v, b, s);
  EXPECT_EQ(v.batches, 6u);
  EXPECT_EQ(v.max_clock, 6u);
  EXPECT_EQ(v.events_refused, 0u);
  EXPECT_EQ(v.device_names, (std::map<Id16, std::string>{{kA, "laptop"}, {kB, "desk"}}));

  EXPECT_EQ(v.pack_folder(kP), kF);
  EXPECT_EQ(v.pack_writer(kP), kA);
  EXPECT_EQ(v.packs.find(kP)->stamp, (PackStamp{4, 2, 0, *v.tables.find_dev(kA)}));
  EXPECT_EQ(v.holders(kP), (std::vector<std::string>{"cloud", "replica:x"}));
  EXPECT_FALSE(v.is_held(kP, "home"));
  EXPECT_TRUE(v.dropped_from(kP, "home"));
  auto copies = v.copies(kP);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0], (PackCopy{"cloud", {kA}, {kB}, 2000, 1500, true}));
  EXPECT_EQ(copies[1], (PackCopy{"replica:x", {kC}, {}, 1000, 0, false}));

  // Q: stored on home by B; retired "old" at clock 5 ends B's store there at clock 5.
  EXPECT_EQ(v.pack_writer(kQ), kB);
  EXPECT_EQ(v.holders(kQ), std::vector<std::string>{"home"});
  EXPECT_FALSE(v.is_held(kQ, "old"));
  // C's events through the shared folder wait as member events.
  EXPECT_EQ(v.packs.find(kQ)->member_events->size(), 2u);
  EXPECT_EQ(v.packs.find(kP)->member_events->size(), 1u);

  EXPECT_EQ(v.acked(kA, kB, std::nullopt), 1u);
  EXPECT_EQ(v.acked(kC, kA, kG), 2u);
  EXPECT_EQ(v.acked(kC, kA, std::nullopt), 0u);
  const std::vector<Id16> ab = {kA, kB};
  EXPECT_TRUE(v.vault_acked_by_all(ab, kB, 1));
  EXPECT_TRUE(v.vault_acked_by_all(ab, kA, 1));
  EXPECT_FALSE(v.vault_acked_by_all(ab, kA, 2));
  EXPECT_EQ(v.announced(2, kF, kA, 2)->base, 1u);
  EXPECT_EQ(v.streams.at({2, kF, kA}).base_record(), (StreamBase{testing::h32(1), 1, 1}));
  EXPECT_TRUE(v.snapshots.at({kG, kB, 1}).taken);
}

}  // namespace
}  // namespace brimlo::ledger3
