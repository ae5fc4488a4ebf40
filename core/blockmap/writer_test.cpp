#include "core/blockmap/writer.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "tests/support/blockmap_fixtures.h"
#include "tests/support/blockmap_world.h"
#include "tests/support/memory_storage.h"

namespace brimlo::blockmap {
namespace {

using namespace brimlo::testing;
using namespace brimlo::testing::maps;

constexpr uint8_t kUnref = 1, kRevived = 2, kLost = 3;

WrittenPack written(uint8_t pack, uint8_t cls, std::vector<uint8_t> objects, std::vector<std::string> storages = {"s1"}) {
  WrittenPack w;
  w.pack = h(pack);
  w.size_class = cls;
  w.storages = std::move(storages);
  uint32_t offset = 0;
  for (uint8_t o : objects) {
    w.members.push_back({h(o), h(o, 1), offset, 100, 50, 1});
    offset += 100;
  }
  return w;
}

std::vector<Hash32> objects_of(const BlockMap& b) {
  std::vector<Hash32> out;
  for (const auto& e : b.entries) out.push_back(e.object);
  return out;
}

TEST(MapWriterStart, FromTheViewAndTheStorageFloor) {
  ledger3::LedgerView ledger;
  const auto first = MapWriter::from_view(kFolder, kA, 1, ledger, 0);
  auto b = first.body({}, 7, nullptr, ledger);
  ASSERT_FALSE(b.ok());  // the first record is a base, which needs the table
  TableDir d;
  MapTable t = d.open();
  b = first.body({}, 7, &t, ledger);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->seq, 1u);
  EXPECT_TRUE(b->is_base());
  EXPECT_EQ(b->prev, Hash32{});
  EXPECT_EQ(b->clock, 7u);

  for (uint64_t s = 2; s <= 5; ++s) announce_map(ledger, kA, kFolder, s, 2, h(static_cast<uint8_t>(s)), s == 2 ? 1000 : 10);
  const auto known = MapWriter::from_view(kFolder, kA, 1, ledger, 5);
  EXPECT_EQ(known.last_seq, 5u);
  EXPECT_EQ(known.base_seq, 2u);
  EXPECT_EQ(known.base_size, 1000u);
  EXPECT_EQ(known.deltas, 3u);
  EXPECT_EQ(known.delta_size, 30u);
  EXPECT_EQ(known.prev, h(5));
  EXPECT_FALSE(known.force_base);

  const auto ahead = MapWriter::from_view(kFolder, kA, 1, ledger, 7);
  b = ahead.body({}, 9, &t, ledger);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->seq, 8u);
  EXPECT_TRUE(b->is_base());
  EXPECT_EQ(b->prev, Hash32{});
}

TEST(MapWriterBody, BaseOrDeltaBySizeAndCount) {
  ledger3::LedgerView ledger;
  struct Case {
    uint64_t deltas, delta_size;
    bool base;
  };
  for (const auto& c : {Case{3, 249, false}, Case{3, 250, true}, Case{1024, 0, true}, Case{1023, 0, false}}) {
    MapWriter w;
    w.folder = kFolder;
    w.device = kA;
    w.last_seq = 10;
    w.base_seq = 4;
    w.base_size = 1000;
    w.deltas = c.deltas;
    w.delta_size = c.delta_size;
    w.prev = h(9);
    w.pending_marks = {{h(1), h(2), 0, kUnref}};
    TableDir d;
    MapTable t = d.open();
    auto b = w.body(std::vector{written(3, 0, {1})}, 1, &t, ledger);
    ASSERT_TRUE(b.ok()) << b.error().full();
    EXPECT_EQ(b->is_base(), c.base) << c.deltas << " " << c.delta_size;
    EXPECT_EQ(b->base, c.base ? 11u : 4u);
    EXPECT_EQ(b->prev, h(9));
    EXPECT_EQ(b->marks.size(), 1u);
    if (!c.base) {
      EXPECT_TRUE(w.body(std::vector{written(3, 0, {1})}, 1, nullptr, ledger).ok());
    }
  }
}

TEST(MapWriterBody, ABaseRestatesHeldPacksAndTheCurrentMarks) {
  ledger3::LedgerView ledger;
  TableDir d;
  MapTable t = d.open();
  const Hash32 P = h(1), gone = h(2);
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{P, 0}, {gone, 0}}, {entry(10, 0, 8), entry(11, 1, 0, 1)},
                                      {{h(10), P, 8, kUnref}, {h(11), gone, 0, kUnref}}, 10)}),
                      update(kB, {rec(kB, 1, 1, {{P, 0}}, {entry(12, 0, 500)})})});
  hold(ledger, P, "s1", kFolder);
  MapWriter w = MapWriter::from_view(kFolder, kA, 1, ledger, 0);
  w.pending_marks = {{h(10), P, 8, kRevived}, {h(10), P, 8, kLost}};
  auto b = w.body(std::vector{written(3, 1, {20, 21})}, 11, &t, ledger);
  ASSERT_TRUE(b.ok()) << b.error().full();
  EXPECT_EQ(b->packs, (std::vector<PackRef>{{P, 0}, {h(3), 1}}));
  EXPECT_EQ(objects_of(*b), (std::vector<Hash32>{h(10), h(20), h(21)}));  // B's row is B's to restate
  EXPECT_EQ(b->entries[2].pack_index, 1u);
  EXPECT_EQ(b->marks, (std::vector<Mark>{{h(10), P, 8, kRevived}, {h(10), P, 8, kLost}}));
  EXPECT_TRUE(b->check_limits(1).ok());

  // The same pack under another class, from the table or from two written packs.
  EXPECT_EQ(w.body(std::vector{written(1, 2, {30})}, 11, &t, ledger).error().full(),
            "pack " + hex::encode(P) + " written under two classes");
  EXPECT_EQ(w.body(std::vector{written(4, 2, {30}), written(4, 3, {31})}, 11, &t, ledger).error().full(),
            "pack " + hex::encode(h(4)) + " written under two classes");
}

TEST(MapWriterWrittenPacks, FromTheUploadsOutcome) {
  auto loc = [](uint8_t pack, uint64_t offset, uint64_t pack_len = 262144) {
    return packs::PackLoc{hex::encode(h(pack)), offset, 100, pack_len};
  };
  const ChunkLookup lookup = [](std::string_view object) -> std::optional<ChunkInfo> {
    if (object == hex::encode(h(9))) return std::nullopt;
    return ChunkInfo{h(0x33), 50, 2};
  };
  std::string upper = hex::encode(h(0xab));
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  const std::vector<StoredPacks> stored = {
      {"s1", {NewPack{upper, {{hex::encode(h(20)), loc(0xab, 0)}}}, NewPack{hex::encode(h(2)), {{hex::encode(h(21)), loc(2, 0, 1048576)}}}}},
      {"s2", {NewPack{hex::encode(h(0xab)), {}}}},
      {"s1", {NewPack{hex::encode(h(0xab)), {}}}},
  };
  auto w = writer::written_packs(stored, lookup);
  ASSERT_TRUE(w.ok()) << w.error().full();
  ASSERT_EQ(w->size(), 2u);
  EXPECT_EQ((*w)[0].pack, h(2));
  EXPECT_EQ((*w)[0].size_class, 1);
  EXPECT_EQ((*w)[1].storages, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ((*w)[1].members, (std::vector<WrittenMember>{{h(20), h(0x33), 0, 100, 50, 2}}));

  const auto fails = [&](NewPack p) {
    return writer::written_packs(std::vector<StoredPacks>{{"s1", {std::move(p)}}}, lookup).error().full();
  };
  const std::string short_name = hex::encode(h(1)).substr(1);
  EXPECT_EQ(fails({short_name, {}}), "\"" + short_name + "\" is not a hash");
  EXPECT_EQ(fails({hex::encode(h(1)), {{hex::encode(h(20)), loc(1, 0, 300000)}}}),
            "pack " + hex::encode(h(1)) + " has length 300000, not a size class");
  EXPECT_EQ(fails({hex::encode(h(1)), {{hex::encode(h(9)), loc(1, 0)}}}), "no chunk known for object " + hex::encode(h(9)));
  EXPECT_EQ(fails({hex::encode(h(1)), {{hex::encode(h(20)), loc(1, uint64_t{1} << 32)}}}),
            "out of range integral type conversion attempted");
}

struct Publishing : ::testing::Test {
  MapVault vault;
  MapVault::Device& a = vault.device(0xa1);
  MemoryStorage s1{"s1"}, s2{"s2"};
  std::vector<Storage*> both{&s1, &s2};
  TableDir d;
  MapTable table = d.open();

  Result<MapPublish> publish(MapWriter& w, std::vector<WrittenPack> packs) {
    return w.publish(a.records, both, packs, 5, &table, vault.view);
  }
};

TEST_F(Publishing, EventsAnnounceEachCopyThenTheRecord) {
  MapWriter w = MapWriter::from_view(vault.folder, a.id(), 1, vault.view, 0);
  auto p = publish(w, {written(3, 0, {1, 2}, {"A", "B"})});
  ASSERT_TRUE(p.ok()) << p.error().full();
  ASSERT_EQ(p->events.size(), 3u);
  EXPECT_EQ(std::get<ledger3::PackStored>(p->events[0].v), (ledger3::PackStored{"A", h(3), 0, vault.folder, 1}));
  EXPECT_EQ(std::get<ledger3::PackStored>(p->events[1].v).storage, "B");
  const auto& pub = std::get<ledger3::RecordPublished>(p->events[2].v);
  EXPECT_EQ(pub.kind, 2);
  EXPECT_EQ(pub.seq, 1u);
  EXPECT_EQ(pub.base, 1u);
  EXPECT_EQ(pub.body_hash, p->hash);
  EXPECT_EQ(s1.size(), 1u);
  EXPECT_EQ(s2.size(), 1u);
  EXPECT_EQ(w.last_seq, 1u);
  EXPECT_EQ(w.prev, p->hash);
  EXPECT_EQ(w.base_size, pub.size);

  // The next one is a delta on it, and applies to the table.
  ASSERT_TRUE(p->apply_to(table, owns_all()).ok());
  auto q = publish(w, {written(4, 0, {5})});
  ASSERT_TRUE(q.ok());
  EXPECT_FALSE(q->body.is_base());
  EXPECT_EQ(q->body.prev, p->hash);
  EXPECT_EQ(w.deltas, 1u);
  const auto r = q->apply_to(table, owns_all());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->applied, 1u);
  EXPECT_EQ(table.rows, 3u);
}

TEST_F(Publishing, ATakenSeqMovesOnAsABaseAndGivesUpAfterFourTries) {
  MapWriter w = MapWriter::from_view(vault.folder, a.id(), 1, vault.view, 0);
  const std::string taken_part = *record::StreamRef{record::Kind::BlockMap, vault.folder, a.id(), {}, {}}.part_name(1, 0);
  ASSERT_TRUE(*s1.put_if_absent(taken_part, std::vector<uint8_t>{1}));
  auto p = publish(w, {written(3, 0, {1})});
  ASSERT_TRUE(p.ok()) << p.error().full();
  EXPECT_EQ(p->body.seq, 2u);
  EXPECT_TRUE(p->body.is_base());
  EXPECT_EQ(p->body.prev, Hash32{});

  for (uint64_t seq = 3; seq <= 6; ++seq)
    ASSERT_TRUE(*s1.put_if_absent(*record::StreamRef{record::Kind::BlockMap, vault.folder, a.id(), {}, {}}.part_name(seq, 0),
                                  std::vector<uint8_t>{1}));
  w.pending_marks = {{h(1), h(3), 0, kUnref}};
  auto q = publish(w, {written(4, 0, {5})});
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().full(), "block map seqs of this device are taken on s1");
  EXPECT_EQ(w.last_seq, 6u);
  EXPECT_TRUE(w.force_base);
  EXPECT_EQ(w.pending_marks.size(), 1u);
  EXPECT_EQ(MapWriter().publish(a.records, {}, {}, 1, nullptr, vault.view).error().full(),
            "no metadata storage to write the block map to");
}

}  // namespace
}  // namespace brimlo::blockmap
