#include "core/manifest3/record.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/manifest_world.h"

namespace brimlo::manifest3 {
namespace {

using testing::h32;
using testing::id16;

FileEntry entry(std::string path, uint64_t size = 5) {
  FileEntry e;
  e.path = std::move(path);
  e.version = {{id16(2), 4}, {id16(1), 1}};
  e.size = size;
  e.mtime = -7;
  e.content_hash = h32(9);
  if (size) e.chunks = {Chunk3{h32(1), h32(2), size, 3}};
  e.modified_by = id16(3);
  e.modified_clock = 11;
  e.held = true;
  return e;
}

BodyHeader header(uint64_t seq, uint64_t base) {
  BodyHeader h;
  h.folder = id16(0xf0);
  h.device = id16(3);
  h.seq = seq;
  h.base = base;
  h.lamport = 99;
  h.created_utc = 1'700'000'000;
  if (seq > 1) h.prev = h32(0xaa);
  return h;
}

ManifestBody roundtrip(const ManifestBody& b) {
  compact::Writer w;
  b.encode(w);
  compact::Reader r(w.view());
  auto back = ManifestBody::decode(r);
  EXPECT_TRUE(back.ok()) << back.error().full();
  EXPECT_TRUE(r.done());
  return *back;
}

std::string validation(const ManifestBody& b) {
  auto v = b.validate();
  return v.ok() ? "ok" : v.error().full();
}

TEST(ManifestBody, BuildsEncodesAndResolves) {
  std::vector<FileEntry> files = {entry("a"), entry("b/c", 0)};
  fsmeta::FileMeta meta;
  meta.mode = 0640;
  meta.xattrs = std::map<std::string, std::string>{{"user.z", "AA=="}, {"user.a", "AQ=="}};
  meta.owner = fsmeta::Owner{501, 20, "me", std::nullopt};
  files[0].meta = meta;
  files[1].deleted = true;
  files[1].content_hash.reset();
  files[1].held = false;

  ManifestBody b = ManifestBody::make(header(1, 1), files, {});
  EXPECT_EQ(b.ids, (std::vector<Id16>{id16(1), id16(2), id16(3)}));
  EXPECT_EQ(b.entries[0].version, (std::vector<std::pair<uint32_t, uint64_t>>{{0, 1}, {1, 4}}));
  EXPECT_EQ(b.entries[0].modified_by, 2u);
  EXPECT_EQ(b.entries[0].meta->xattrs->front().first, "user.a");

  ManifestBody back = roundtrip(b);
  EXPECT_EQ(back, b);
  auto v = back.validate();
  ASSERT_TRUE(v.ok()) << v.error().full();
  EXPECT_EQ(v->entries, files);
  EXPECT_TRUE(v->removed.empty());
  ASSERT_TRUE(back.chain_link());
  EXPECT_EQ(back.chain_link()->base, 1u);

  // An empty folder's first record and a delta that only removes are valid.
  EXPECT_EQ(validation(ManifestBody::make(header(1, 1), std::span<const FileEntry>(), {})), "ok");
  std::vector<std::string> gone = {"x", "y"};
  auto delta = roundtrip(ManifestBody::make(header(5, 2), std::span<const FileEntry>(), gone));
  EXPECT_EQ(delta.validate()->removed, gone);
}

TEST(ManifestBody, ValidationMessages) {
  const std::string long_path = std::string(4094, 'a') + "/b";  // 4,096 bytes
  struct Case {
    const char* what;
    std::function<void(ManifestBody&)> change;
    std::string want;
  } cases[] = {
      {"seq 0", [](ManifestBody& b) { b.seq = 0; }, "seq 0"},
      {"base 0", [](ManifestBody& b) { b.base = 0; }, "base 0 for seq 4"},
      {"base ahead", [](ManifestBody& b) { b.base = 5; }, "base 5 for seq 4"},
      {"first with prev", [](ManifestBody& b) { b.seq = 1, b.base = 1; }, "seq 1 names a predecessor"},
      {"base removes", [](ManifestBody& b) { b.base = 4, b.removed = {{'x'}}; }, "a base removes paths"},
      {"repeated id", [](ManifestBody& b) { b.ids.push_back(b.ids.back()); }, "the id table is not sorted and unique"},
      {"unsorted ids", [](ManifestBody& b) { std::swap(b.ids[0], b.ids[1]); }, "the id table is not sorted and unique"},
      {"removed 4096", [&](ManifestBody& b) { b.removed = {std::vector<uint8_t>(long_path.begin(), long_path.end())}; }, "ok"},
      {"removed 4097", [](ManifestBody& b) { b.removed = {std::vector<uint8_t>(4097, 'a')}; }, "a removed path is too long"},
      {"entry not utf-8", [](ManifestBody& b) { b.entries[0].path = {0xff}; }, "a path that is not UTF-8"},
      {"removed not utf-8", [](ManifestBody& b) { b.removed = {{0xc3}}; }, "a path that is not UTF-8"},
      {"index out of range", [](ManifestBody& b) { b.entries[0].version[0].first = 3; }, "device index 3 out of range"},
      {"modifier out of range", [](ManifestBody& b) { b.entries[0].modified_by = 7; }, "device index 7 out of range"},
      {"device twice", [](ManifestBody& b) { b.entries[0].version = {{1, 1}, {1, 1}}; }, "entry \"a\" names a device twice"},
      {"xattr twice",
       [](ManifestBody& b) {
         b.entries[0].meta.emplace().xattrs = {{"user.a", "AA=="}, {"user.a", "AQ=="}};
       },
       "an extended attribute is named twice"},
      {"path 4096", [&](ManifestBody& b) { b.entries[0].path.assign(long_path.begin(), long_path.end()); }, "ok"},
      {"path 4097", [&](ManifestBody& b) { b.entries[0].path.assign(4097, 'a'); }, "a path of 4097 bytes, more than 4096"},
      {"own file", [](ManifestBody& b) { b.entries[0].path = {'.', 'b', 'r', 'i', 'm', 'l', 'o', 'x'}; },
       "\".brimlox\" names a file that belongs to Brimlo itself (\".brimlox\")"},
      {"chunk 16 MiB", [](ManifestBody& b) { b.entries[0].chunks[0].size = b.entries[0].size = 16'777'216; }, "ok"},
      {"chunk over 16 MiB", [](ManifestBody& b) { b.entries[0].chunks[0].size = b.entries[0].size = 16'777'217; },
       "entry \"a\" has a chunk of 16777217 bytes"},
      {"chunk of 0", [](ManifestBody& b) { b.entries[0].chunks[0].size = b.entries[0].size = 0; },
       "entry \"a\" has a chunk of 0 bytes"},
      {"sizes disagree", [](ManifestBody& b) { b.entries[0].size = 6; }, "entry \"a\" says 6 bytes but its chunks hold 5"},
      {"deleted, sizes disagree", [](ManifestBody& b) { b.entries[0].size = 6, b.entries[0].deleted = true; }, "ok"},
      {"no chunks, size 0", [](ManifestBody& b) { b.entries[0].size = 0, b.entries[0].chunks.clear(); }, "ok"},
      {"link with content",
       [](ManifestBody& b) { b.entries[0].meta.emplace().symlink = "t"; }, "entry \"a\" is a link with content"},
      {"bad metadata", [](ManifestBody& b) { b.entries[0].meta.emplace().mode = 010000; },
       "entry \"a\": mode 10000 has more than permission bits"},
      {"path twice", [](ManifestBody& b) { b.entries[1].path = {'a'}; }, "path \"a\" appears twice"},
      {"changed and removed", [](ManifestBody& b) { b.removed = {{'b'}}; }, "path \"b\" appears twice"},
      {"removed twice", [](ManifestBody& b) { b.removed = {{'z'}, {'z'}}; }, "path \"z\" appears twice"},
  };
  std::vector<FileEntry> files = {entry("a"), entry("b")};
  for (const auto& c : cases) {
    ManifestBody b = ManifestBody::make(header(4, 2), files, {});
    c.change(b);
    EXPECT_EQ(validation(b), c.want) << c.what;
  }

  // The id table's size, at its limit and past it.
  ManifestBody big = ManifestBody::make(header(4, 2), std::span<const FileEntry>(), {});
  for (uint32_t i = 0; i < 65'537; ++i) {
    Id16 id{};
    std::memcpy(id.data() + 12, &i, 4);
    std::reverse(id.begin() + 12, id.end());
    big.ids.push_back(id);
  }
  EXPECT_EQ(validation(big), "65537 devices in the id table");
  big.ids.pop_back();
  EXPECT_EQ(validation(big), "ok");
}

TEST(ManifestBody, EntryLimitsRefusedBeforeAllocation) {
  FileEntry e = entry("a");
  e.version.clear();
  for (uint32_t i = 0; i <= 65'536; ++i) {
    Id16 id{};
    std::memcpy(id.data(), &i, 4);
    e.version[id] = 1;
  }
  EXPECT_EQ(e.validate().error().full(), "entry \"a\" has a version vector of 65537 devices");

  // A count of removed paths past the limit is refused while decoding, with the check's words.
  ManifestBody b = ManifestBody::make(header(4, 2), std::span<const FileEntry>(), {});
  compact::Writer w;
  b.encode(w);
  auto bytes = w.take();
  bytes.pop_back();  // the empty removed list's count
  compact::Writer tail;
  tail.length(4'194'305);
  bytes.insert(bytes.end(), tail.view().begin(), tail.view().end());
  bytes.resize(bytes.size() + 4'194'305, 0);
  compact::Reader r(bytes);
  EXPECT_EQ(ManifestBody::decode(r).error().full(), "4194305 entries, more than 4194304");
}

TEST(ManifestBody, Check) {
  std::vector<FileEntry> files = {entry("a")};
  ManifestBody b = ManifestBody::make(header(4, 2), files, {});
  record::RecordHeader h;
  h.scope = b.folder;
  h.device = b.device;
  h.seq = 4;
  EXPECT_TRUE(b.check(h).ok());
  auto with = [&](std::function<void(record::RecordHeader&)> f) {
    record::RecordHeader x = h;
    f(x);
    return b.check(x).error().full();
  };
  EXPECT_EQ(with([](auto& x) { x.scope = id16(1); }), "its folder is not the record's scope");
  EXPECT_EQ(with([](auto& x) { x.device = id16(1); }), "its device is not the record's writer");
  EXPECT_EQ(with([](auto& x) { x.seq = 5; }), "its seq is not the record's");
  b.seq = 0;
  h.seq = 0;
  EXPECT_EQ(b.check(h).error().full(), "seq 0");
}

TEST(ManifestBody, BooleansMustBeZeroOrOne) {
  std::vector<FileEntry> files = {entry("a")};
  ManifestBody b = ManifestBody::make(header(4, 2), files, {});
  compact::Writer w;
  b.encode(w);
  const auto good = w.take();
  // held is the entry's last byte, before the removed count; deleted follows the version pairs.
  const size_t held_at = good.size() - 2;
  const size_t deleted_at = 16 + 16 + 1 + 1 + 5 + 1 + 32 + 1 + 3 * 16 + 1 + 2 + (1 + 2 * 2);
  ASSERT_EQ(good[held_at], 1);
  ASSERT_EQ(good[deleted_at], 0);
  for (size_t at : {held_at, deleted_at}) {
    auto bad = good;
    bad[at] = 2;
    compact::Reader r(bad);
    EXPECT_FALSE(ManifestBody::decode(r).ok()) << at;
  }
}

TEST(FileEntry, StateConversions) {
  FileEntry e = entry("p");
  e.held = false;
  manifest::FileState s = e.to_state();
  EXPECT_EQ(s.content_hash, "0909090909090909090909090909090909090909090909090909090909090909");
  EXPECT_EQ(s.modified_by.str(), "03030303030303030303030303030303");
  EXPECT_EQ(s.version.begin()->first.str(), "01010101010101010101010101010101");
  EXPECT_EQ(*FileEntry::from_state(s, false), e);
  EXPECT_TRUE(FileEntry::from_state(s, true)->held);

  s.content_hash.clear();
  auto none = FileEntry::from_state(s, false);
  EXPECT_FALSE(none->content_hash);
  EXPECT_EQ(none->to_state().content_hash, "");

  auto fails = [&](std::function<void(manifest::FileState&)> f) {
    manifest::FileState x = e.to_state();
    f(x);
    return FileEntry::from_state(x, false).error().full();
  };
  EXPECT_EQ(fails([](auto& x) { x.content_hash = "abcd"; }), "content hash of p is not 32 bytes");
  EXPECT_EQ(fails([](auto& x) { x.modified_by = Id::from_text_unchecked("0102"); }), "device id 0102 is not 16 bytes");
  EXPECT_EQ(fails([](auto& x) { x.version = {{Id::from_text_unchecked("aa"), 1}}; }), "device id aa is not 16 bytes");
  EXPECT_EQ(fails([](auto& x) { x.chunks[0].object = Id::from_text_unchecked("ab"); }), "hash ab is not 32 bytes");
  EXPECT_EQ(fails([](auto& x) { x.content_hash = "zz"; }), "Invalid character 'z' at position 0");
}

TEST(Chunk3, Json) {
  Chunk3 c{h32(1), h32(255), 7, 2};
  auto back = Chunk3::from_json(c.to_json());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, c);
  json::Value v = c.to_json();
  v.erase("epoch");
  EXPECT_EQ(Chunk3::from_json(v).error().full(), "missing field `epoch`");
  v = c.to_json();
  v["chunk"].erase(0);
  EXPECT_EQ(Chunk3::from_json(v).error().full(), "invalid length 31, expected an array of length 32");
}

}  // namespace
}  // namespace brimlo::manifest3
