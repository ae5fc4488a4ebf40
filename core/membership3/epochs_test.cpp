#include "core/membership3/epochs.h"

#include <gtest/gtest.h>

#include "core/membership3/epochs_json.h"
#include "tests/support/record_fakes.h"

namespace brimlo::membership3 {
namespace {

using testing::id16;

const Id16 kFolder = id16(0xf0);
const Id16 kIssuer = id16(0x1a);

record::RecordHeader header(uint64_t seq, const Id16& scope = kFolder, const Id16& writer = kIssuer) {
  record::RecordHeader h;
  h.kind = record::Kind::ShareEpoch;
  h.scope = scope;
  h.device = writer;
  h.seq = seq;
  return h;
}

FolderEpochRecord epoch_record(uint32_t epoch) {
  FolderEpochRecord r;
  r.folder = kFolder;
  r.epoch = epoch;
  r.issuer = kIssuer;
  r.participants.push_back({id16(1), Role::Owner, {1, kIssuer}});
  r.removed.push_back({id16(2), 17});
  return r;
}

std::string check_text(const FolderEpochRecord& r, const record::RecordHeader& h) {
  auto st = r.check(h);
  return st.ok() ? "" : st.error().full();
}

TEST(FolderEpochRecord, CheckRulesInOrder) {
  auto many = [](size_t n) {
    auto r = epoch_record(3);
    r.participants.resize(n, {id16(1), Role::Viewer, {}});
    return r;
  };
  auto both = epoch_record(3);
  both.removed.push_back({id16(1), 0});
  auto zero = epoch_record(0);
  auto other_issuer = epoch_record(3);
  other_issuer.issuer = id16(0x1b);
  struct Case {
    FolderEpochRecord record;
    record::RecordHeader header;
    std::string error;
  };
  Case cases[] = {
      {epoch_record(3), header(3), ""},
      {epoch_record(3), header(3, record::kZeroId), "folder differs from the record's scope"},
      {epoch_record(3), header(3, id16(0xf1)), "folder differs from the record's scope"},
      {std::move(zero), header(0), "epoch differs from the record's number"},
      {epoch_record(3), header(4), "epoch differs from the record's number"},
      {std::move(other_issuer), header(3), "issuer is not the writer"},
      {many(65'536), header(3), ""},
      {many(65'537), header(3), "too many entries"},
      {std::move(both), header(3), "a device both stays and is removed"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_text(c.record, c.header), c.error);
}

TEST(FolderEpochRecord, EncodesAndDecodesItsFields) {
  compact::Writer w;
  epoch_record(5).encode(w);
  compact::Reader r(w.view());
  auto back = FolderEpochRecord::decode(r);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_TRUE(r.done());
  EXPECT_EQ(back->participants, epoch_record(5).participants);
  EXPECT_EQ(back->removed, epoch_record(5).removed);
}

// The encoded fields of a revocation followed by `tail`.
std::vector<uint8_t> revocation_bytes(std::span<const uint8_t> tail) {
  RevocationRecord r;
  r.device = id16(3);
  r.name = "old laptop";
  r.by = kIssuer;
  r.cutoff_seq = 40;
  r.wipe = true;
  r.epoch = 2;
  compact::Writer w;
  r.encode(w);
  w.raw(tail);
  return w.take();
}

TEST(RevocationRecord, TailTable) {
  StreamCut cut{15, kFolder, 0, {}, 9};
  compact::Writer one;
  cut.encode(one);
  std::vector<uint8_t> with_cut = {1, 1};
  with_cut.insert(with_cut.end(), one.view().begin(), one.view().end());
  std::vector<uint8_t> spare = with_cut;
  spare.insert(spare.end(), {9, 9, 9});
  std::vector<uint8_t> long_count = {1};
  long_count.insert(long_count.end(), 10, 0xff);
  long_count.push_back(2);
  std::vector<uint8_t> cut_too_short = {1, 1, 15};
  std::vector<uint8_t> epoch_too_large = {1, 1, 15};
  epoch_too_large.insert(epoch_too_large.end(), 16, 0);
  epoch_too_large.insert(epoch_too_large.end(), {0xff, 0xff, 0xff, 0xff, 0x1f});

  struct Case {
    std::vector<uint8_t> tail;
    std::string error;
    std::optional<size_t> cuts;
  };
  const Case cases[] = {
      {{}, "", std::nullopt},
      {{0}, "", std::nullopt},
      {{1, 0}, "", 0},
      {with_cut, "", 1},
      {{2}, "Found an Option discriminant that wasn't 0 or 1", std::nullopt},
      {{1}, "Hit the end of buffer, expected more data", std::nullopt},
      {{1, 0x80}, "Hit the end of buffer, expected more data", std::nullopt},
      {{1, 5}, "Hit the end of buffer, expected more data", std::nullopt},
      {cut_too_short, "Hit the end of buffer, expected more data", std::nullopt},
      {long_count, "Found a varint that didn't terminate. Is the usize too big for this platform?", std::nullopt},
      {epoch_too_large, "Found a varint that didn't terminate. Is the usize too big for this platform?",
       std::nullopt},
      {{0, 7}, "1 bytes after the body", std::nullopt},
      {spare, "3 bytes after the body", std::nullopt},
  };
  for (const auto& c : cases) {
    auto bytes = revocation_bytes(c.tail);
    compact::Reader r(bytes);
    auto body = RevocationRecord::decode(r);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body->name, "old laptop");
    auto st = body->take_tail(r);
    EXPECT_EQ(st.ok() ? "" : st.error().full(), c.error) << ::testing::PrintToString(c.tail);
    if (!st.ok()) continue;
    EXPECT_EQ(body->cuts.has_value(), c.cuts.has_value());
    if (body->cuts && c.cuts) {
      EXPECT_EQ(body->cuts->size(), *c.cuts);
    }
  }
  // What a writer writes reads back whole.
  RevocationRecord written;
  written.cuts = std::vector<StreamCut>{cut, cut};
  compact::Writer w;
  written.encode(w);
  compact::Reader r(w.view());
  auto back = RevocationRecord::decode(r);
  ASSERT_TRUE(back.ok() && back->take_tail(r).ok());
  EXPECT_EQ(back->cuts, written.cuts);
}

TEST(FolderEpochs, RemovalsAndKeptRolesFollowTheNewestRecordThatNamesTheDevice) {
  const Id16 d = id16(0xdd);
  FolderEpochs fe;
  EXPECT_EQ(fe.current(), 0u);
  EXPECT_TRUE(fe.unresolved().empty());
  auto two = epoch_record(2);
  two.participants = {{d, Role::Editor, {2, kIssuer}}};
  fe.records[2] = two;
  fe.records[3] = epoch_record(3);  // names d neither way
  auto four = epoch_record(4);
  four.removed = {{d, 8}};
  fe.records[4] = four;
  auto six = epoch_record(6);
  six.participants = {{d, Role::Viewer, {6, kIssuer}}};
  fe.records[6] = six;

  EXPECT_EQ(fe.current(), 6u);
  EXPECT_FALSE(fe.removed_at(d, 1));
  EXPECT_FALSE(fe.removed_at(d, 2));
  EXPECT_FALSE(fe.removed_at(d, 3));
  EXPECT_TRUE(fe.removed_at(d, 4));
  EXPECT_TRUE(fe.removed_at(d, 5));
  EXPECT_FALSE(fe.removed_at(d, 6));
  EXPECT_EQ(fe.role_kept(d, 1), std::nullopt);
  EXPECT_EQ(fe.role_kept(d, 4), Role::Editor) << "removal lists are not looked at";
  EXPECT_EQ(fe.role_kept(d, 9), Role::Viewer);
}

TEST(FolderEpochs, ResolveChoosesOnlyAmongTheForkedWriters) {
  FolderEpochs fe;
  auto st = fe.resolve(7, id16(1));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().full(), "folder epoch 7 has no second record to choose from");
  fe.forks[7] = {id16(1), id16(2)};
  fe.forks[3] = {id16(1), id16(2)};
  st = fe.resolve(7, id16(3));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().full(), "no record of folder epoch 7 was written by that device");
  EXPECT_TRUE(fe.chosen.empty());
  ASSERT_TRUE(fe.resolve(7, id16(1)).ok());
  ASSERT_TRUE(fe.resolve(7, id16(2)).ok());
  EXPECT_EQ(fe.chosen.at(7), id16(2));
  EXPECT_EQ(fe.unresolved(), (std::vector<uint32_t>{3, 7})) << "forks stay as they were";
}

TEST(StreamCutJson, ReadsWhatItWritesAndTheArrayForm) {
  DeviceCuts cuts = {{id16(4), {StreamCut{8, kFolder, 2, id16(5), 11}}}, {id16(6), {}}};
  auto back = cuts_from_json(cuts_to_json(cuts));
  ASSERT_TRUE(back.ok()) << back.error().full();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, cuts);
  EXPECT_EQ(*cuts_from_json(json::Value(nullptr)), std::nullopt);

  const std::string id = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,7]";
  auto arrays = json::parse(fmt::format("[[{0},[[17,{0},0,{0},3]]]]", id));
  ASSERT_TRUE(arrays.ok());
  auto read = cuts_from_json(*arrays);
  ASSERT_TRUE(read.ok()) << read.error().full();
  EXPECT_EQ((**read)[0].second[0].kind, 17);

  struct Case {
    std::string cut;
    std::string error;
  };
  const Case cases[] = {
      {fmt::format(R"({{"kind":15,"scope":{0},"epoch":0,"recipient":{0}}})", id), "missing field `seq`"},
      {fmt::format(R"({{"kind":15,"kind":15,"scope":{0},"epoch":0,"recipient":{0},"seq":1}})", id),
       "duplicate field `kind`"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(fmt::format("[[{},[{}]]]", id, c.cut));
    ASSERT_TRUE(v.ok());
    auto r = cuts_from_json(*v);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), c.error);
  }
}

}  // namespace
}  // namespace brimlo::membership3
