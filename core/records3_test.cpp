#include "core/records3.h"

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/manifest_world.h"

namespace brimlo::records3 {
namespace {

using testing::h32;
using testing::id16;

const Id16 kFolder = id16(0xf0);
const Id16 kDevice = id16(3);

record::RecordHeader header(const Id16& scope = kFolder, uint64_t seq = 4) {
  record::RecordHeader h;
  h.scope = scope;
  h.device = kDevice;
  h.seq = seq;
  return h;
}

template <typename B>
std::string verdict(const B& b, const record::RecordHeader& h) {
  auto st = b.check(h);
  return st.ok() ? "ok" : st.error().full();
}

// Runs each change on a fresh copy of `start` and compares the check's answer.
template <typename B>
void expect_checks(const B& start, const record::RecordHeader& h,
                   const std::vector<std::pair<std::function<void(B&)>, std::string>>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    B b = start;
    cases[i].first(b);
    EXPECT_EQ(verdict(b, h), cases[i].second) << "case " << i;
  }
}

// A round trip through the compact encoding.
template <typename B>
B decoded(const B& b) {
  compact::Writer w;
  b.encode(w);
  compact::Reader r(w.view());
  auto back = B::decode(r);
  EXPECT_TRUE(back.ok() && r.done());
  return back.ok() ? std::move(back).value() : B{};
}

const std::string k4096(4096, 'n'), k4097(4097, 'n');

template <typename B>
B scoped() {
  B b;
  b.folder = kFolder;
  b.device = kDevice;
  b.seq = 4;
  return b;
}

TEST(SmallRecords, WriterSeqAndScope) {
  auto p = scoped<PlacementBody>();
  EXPECT_EQ(verdict(p, header()), "ok");
  record::RecordHeader zero_seq = header(kFolder, 0);
  p.seq = 0;
  EXPECT_EQ(verdict(p, zero_seq), "its seq is not the record's");
  p = scoped<PlacementBody>();
  p.folder = record::kZeroId;
  EXPECT_EQ(verdict(p, header(record::kZeroId)), "its folder is not the record's scope");
  p.device = id16(9);
  EXPECT_EQ(verdict(p, header()), "its device is not the record's writer");
  EXPECT_EQ(verdict(scoped<AccessBody>(), header(id16(0xf1))), "its folder is not the record's scope");
  EXPECT_EQ(verdict(scoped<NotesBody>(), header(kFolder, 5)), "its seq is not the record's");
  EXPECT_EQ(verdict(scoped<ThumbsBody>(), header()), "ok");

  PolicyBody policy;
  policy.device = kDevice;
  policy.seq = 4;
  EXPECT_EQ(verdict(policy, header(record::kZeroId)), "ok");
  EXPECT_EQ(verdict(policy, header()), "policies are vault-wide records");
  StorageNamesBody names;
  names.device = kDevice;
  names.seq = 4;
  EXPECT_EQ(verdict(names, header(record::kZeroId)), "ok");
  EXPECT_EQ(verdict(names, header()), "storage names are vault-wide records");
  names.seq = 0;
  EXPECT_EQ(verdict(names, header(record::kZeroId, 0)), "its seq is not the record's");
}

TEST(SmallRecords, Placement) {
  auto start = scoped<PlacementBody>();
  expect_checks<PlacementBody>(
      start, header(),
      {
          {[](PlacementBody& b) { b.storages = {"s3", k4096}, b.places = {k4096}; }, "ok"},
          {[](PlacementBody& b) { b.storage_ids = {{"a", "1"}, {"a", "2"}}; },
           "storage identities are not sorted and unique"},
          {[](PlacementBody& b) { b.storage_ids = {{"b", "1"}, {"a", "2"}}; },
           "storage identities are not sorted and unique"},
          {[](PlacementBody& b) { b.storage_ids = {{"a", k4096}, {k4096, "2"}}; }, "ok"},
          {[](PlacementBody& b) { b.storage_ids = {{k4097, "1"}}; }, "a storage name longer than 4096 bytes"},
          {[](PlacementBody& b) { b.storage_ids = {{"a", k4097}}; }, "a storage identity longer than 4096 bytes"},
          {[](PlacementBody& b) { b.places = {"home", k4097}; }, "a storage or place longer than 4096 bytes"},
          // The list lengths come before the texts in them.
          {[](PlacementBody& b) { b.places.resize(1'048'577), b.storages = {k4097}; }, "too many storages or places"},
          {[](PlacementBody& b) { b.storage_ids.resize(1'048'577); }, "too many storage identities"},
      });

  PlacementBody p = start;
  p.storages = {"cloud", "disk"};
  p.storage_ids = {{"cloud", "id-c"}, {"disk", "id-d"}};
  p.places = {"home"};
  Placement out = decoded(p).placement();
  EXPECT_EQ(out.storages, p.storages);
  EXPECT_EQ(out.storage_ids, (std::map<std::string, std::string>{{"cloud", "id-c"}, {"disk", "id-d"}}));
  EXPECT_EQ(out.places, p.places);
}

TEST(SmallRecords, Policy) {
  PolicyBody start;
  start.device = kDevice;
  start.seq = 4;
  PolicyWire a{2, {{"a", 1}, {"b", 1}}, 30};
  expect_checks<PolicyBody>(
      start, header(record::kZeroId),
      {
          {[&](PolicyBody& b) { b.entries = {{id16(1), {a, 5, 6}}}; }, "ok"},
          {[](PolicyBody& b) { b.entries = {{id16(2), {}}, {id16(1), {}}}; }, "folders are not sorted and unique"},
          {[](PolicyBody& b) { b.entries.resize(1'048'577); }, "too many folders"},
          // No policy: nothing else of the entry is looked at.
          {[](PolicyBody& b) { b.entries = {{id16(1), {std::nullopt, -5, 0}}}; }, "ok"},
          {[](PolicyBody& b) { b.entries = {{id16(1), {PolicyWire{1, {{"b", 1}, {"a", 1}}, {}}, 0, 0}}}; },
           "places are not sorted and unique"},
          {[](PolicyBody& b) { b.entries = {{id16(1), {PolicyWire{1, {{k4097, 1}}, {}}, 0, 0}}}; },
           "a place longer than 4096 bytes"},
      });

  Policy p;
  p.min_copies = 3;
  p.min_per_place = {{"cloud", 1}, {"home", 2}};
  p.verified_within_days = 14;
  EXPECT_EQ(PolicyWire::from(p).policy(), p);
  EXPECT_EQ(PolicyWire::from(p).min_per_place, (std::vector<std::pair<std::string, uint32_t>>{{"cloud", 1}, {"home", 2}}));
  EXPECT_EQ(PolicyWire({1, {{"x", 1}, {"x", 2}}, {}}).policy().min_per_place.at("x"), 2u);
  PolicyBody body = start;
  body.entries = {{id16(1), {a, 5, 6}}, {id16(2), {std::nullopt, 7, 8}}};
  EXPECT_EQ(decoded(body).entries, body.entries);
}

TEST(SmallRecords, StorageNames) {
  StorageNamesBody start;
  start.device = kDevice;
  start.seq = 4;
  auto entry = [](std::string key, size_t bytes = 10) {
    return StorageSettingsEntry{std::move(key), id16(5), 9, std::vector<uint8_t>(bytes, '{')};
  };
  expect_checks<StorageNamesBody>(
      start, header(record::kZeroId),
      {
          {[&](StorageNamesBody& b) { b.names = {{"a", "1"}, {"b", "2"}}, b.settings = {entry("a", 4096)}; }, "ok"},
          {[](StorageNamesBody& b) { b.names = {{"b", "1"}, {"a", "2"}}; }, "storage names are not sorted and unique"},
          {[](StorageNamesBody& b) { b.names = {{k4097, "1"}}; }, "a storage name longer than 4096 bytes"},
          {[](StorageNamesBody& b) { b.names = {{"a", k4097}}; }, "a storage identity longer than 4096 bytes"},
          {[&](StorageNamesBody& b) { b.settings = {entry("a"), entry("a")}; },
           "storage settings are not sorted and unique"},
          {[&](StorageNamesBody& b) { b.settings = {entry(k4097)}; }, "a storage key longer than 4096 bytes"},
          {[&](StorageNamesBody& b) { b.settings = {entry("a", 4097)}; }, "storage settings longer than 4096 bytes"},
      });
  StorageNamesBody body = start;
  body.names = {{"a", "1"}};
  body.settings = {entry("a")};
  EXPECT_EQ(decoded(body).settings, body.settings);
}

TEST(SmallRecords, AccessAndNotes) {
  expect_checks<AccessBody>(
      scoped<AccessBody>(), header(),
      {
          {[](AccessBody& b) { b.paths = {{"a", 1}, {"b/c", 2}}; }, "ok"},
          {[](AccessBody& b) { b.paths = {{"b", 1}, {"a", 2}}; }, "paths are not sorted and unique"},
          {[](AccessBody& b) { b.paths = {{"a", 1}, {"a", 2}}; }, "paths are not sorted and unique"},
          {[](AccessBody& b) { b.paths = {{"a/.brimlo-state", 1}}; },
           "\"a/.brimlo-state\" names a file that belongs to Brimlo itself (\".brimlo-state\")"},
      });

  auto note = [](size_t tags) { return NoteWire{std::string(65'536, 'x'), std::vector<std::string>(tags, "t"), "h", "m", 1}; };
  expect_checks<NotesBody>(
      scoped<NotesBody>(), header(),
      {
          {[&](NotesBody& b) { b.entries = {{"a", note(64)}}; }, "ok"},
          {[&](NotesBody& b) { b.entries = {{"a", note(65)}}; }, "more than 64 tags"},
          {[&](NotesBody& b) { b.entries = {{"b", note(0)}, {"a", note(0)}}; }, "paths are not sorted and unique"},
          {[&](NotesBody& b) { b.entries = {{"../a", note(0)}}; },
           "path must be relative to the folder and must not contain '..', '.' or empty names: ../a"},
          {[&](NotesBody& b) { b.entries = {{"a", note(0)}}, b.entries[0].second.analysis += "x"; },
           "an analysis longer than 64 KiB"},
          {[&](NotesBody& b) { b.entries = {{"a", note(1)}}, b.entries[0].second.tags[0] = k4097; },
           "a tag longer than 4096 bytes"},
          {[&](NotesBody& b) { b.entries = {{"a", note(1)}}, b.entries[0].second.content_hash = k4097; },
           "a content hash longer than 4096 bytes"},
          {[&](NotesBody& b) { b.entries = {{"a", note(1)}}, b.entries[0].second.by = k4097; },
           "a model name longer than 4096 bytes"},
          {[&](NotesBody& b) { b.entries = {{"a", note(1)}}, b.entries[0].second.by = std::nullopt; }, "ok"},
      });
  NotesBody body = scoped<NotesBody>();
  body.entries = {{"a", note(2)}, {"b", NoteWire{"", {}, "", std::nullopt, -3}}};
  EXPECT_EQ(decoded(body).entries, body.entries);
  AccessBody access = scoped<AccessBody>();
  access.paths = {{"a", -1}};
  EXPECT_EQ(decoded(access).paths, access.paths);
}

TEST(SmallRecords, Thumbnails) {
  expect_checks<ThumbsBody>(
      scoped<ThumbsBody>(), header(),
      {
          {[](ThumbsBody& b) { b.thumbnails = {{h32(1), std::vector<uint8_t>(1'048'576, 1)}, {h32(2), {1}}}; }, "ok"},
          {[](ThumbsBody& b) { b.thumbnails = {{h32(1), {}}}; }, "a thumbnail that is empty or over 1 MiB"},
          {[](ThumbsBody& b) { b.thumbnails = {{h32(1), std::vector<uint8_t>(1'048'577, 1)}}; },
           "a thumbnail that is empty or over 1 MiB"},
          {[](ThumbsBody& b) { b.thumbnails = {{h32(2), {1}}, {h32(1), {1}}}; },
           "thumbnails are not sorted and unique"},
      });
  ThumbsBody body = scoped<ThumbsBody>();
  body.thumbnails = {{h32(1), {1, 2, 3}}};
  EXPECT_EQ(decoded(body).thumbnails, body.thumbnails);
}

}  // namespace
}  // namespace brimlo::records3
