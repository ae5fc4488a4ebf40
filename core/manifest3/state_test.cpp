#include "core/manifest3/state.h"

#include <gtest/gtest.h>

#include "tests/support/manifest_world.h"

namespace brimlo::manifest3 {
namespace {

using testing::h32;
using testing::id16;

FileEntry file(std::string path, uint64_t clock = 1) {
  FileEntry e;
  e.path = std::move(path);
  e.version = {{id16(7), clock}};
  e.modified_by = id16(7);
  e.modified_clock = clock;
  return e;
}

ManifestBody body(uint64_t seq, uint64_t base, const Hash32& prev, std::vector<FileEntry> entries,
                  std::vector<std::string> removed = {}, uint64_t lamport = 10) {
  BodyHeader h;
  h.folder = id16(0xf0);
  h.device = id16(7);
  h.seq = seq;
  h.base = base;
  h.prev = prev;
  h.lamport = lamport;
  h.created_utc = static_cast<int64_t>(seq) * 100;
  return ManifestBody::make(h, entries, removed);
}

ChangedPaths changed(const Applied& a) {
  EXPECT_TRUE(a.ok());
  return a.ok() ? a.value() : ChangedPaths{};
}

TEST(WriterView, BaseThenDeltas) {
  WriterView v;
  v.device = id16(7);
  EXPECT_EQ(changed(v.apply(body(1, 1, {}, {file("a"), file("b")}), h32(1))), (ChangedPaths{"a", "b"}));
  EXPECT_EQ(v.seq, 1u);
  EXPECT_EQ(v.base, 1u);
  EXPECT_EQ(v.hash, h32(1));

  // A delta: one changed, one equal (not reported), one removed, one removed that was never there.
  EXPECT_EQ(changed(v.apply(body(2, 1, h32(1), {file("a", 2), file("b")}, {"b2", "c"}), h32(2))),
            (ChangedPaths{"a"}));
  EXPECT_EQ(changed(v.apply(body(3, 1, h32(2), {}, {"b"}), h32(3))), (ChangedPaths{"b"}));
  EXPECT_EQ(v.files.size(), 1u);
  EXPECT_EQ(v.files.at("a").modified_clock, 2u);

  // The same record again is stale and changes nothing.
  const WriterView before = v;
  EXPECT_EQ(v.apply(body(3, 1, h32(2), {}, {"b"}), h32(3)).refusal(), ApplySkip::stale(3, 3));
  EXPECT_EQ(v.apply(body(5, 1, h32(3), {file("z")}), h32(5)).refusal(), ApplySkip::gap(3, 5));
  EXPECT_EQ(v.apply(body(4, 1, h32(9), {file("z")}), h32(4)).refusal(), ApplySkip::broken(4));
  EXPECT_EQ(v.apply(body(4, 2, h32(3), {file("z")}), h32(4)).refusal(), ApplySkip::broken(4));
  EXPECT_EQ(v, before);

  // A base replaces the files: a dropped path and a changed one are reported, an equal one not.
  v.files["q"] = file("q");
  EXPECT_EQ(changed(v.apply(body(9, 9, h32(7), {file("a", 3), file("q")}), h32(9))), (ChangedPaths{"a"}));
  EXPECT_EQ(changed(v.apply(body(10, 10, {}, {file("q")}), h32(10))), (ChangedPaths{"a"}));
  EXPECT_EQ(v.base, 10u);
}

TEST(WriterView, RefusalsLeaveTheViewAlone) {
  WriterView v;
  v.device = id16(7);
  // A delta to an empty view is a gap.
  EXPECT_EQ(v.apply(body(2, 1, h32(1), {file("a")}), h32(2)).refusal(), ApplySkip::gap(0, 2));
  ManifestBody other = body(1, 1, {}, {});
  other.device = id16(8);
  EXPECT_EQ(v.apply(other, h32(1)).refusal(), ApplySkip::invalid("a record of another writer"));
  EXPECT_EQ(v.apply(body(1, 1, {}, {file("a"), file("a")}), h32(1)).refusal(),
            ApplySkip::invalid("path \"a\" appears twice"));
  EXPECT_EQ(v, WriterView{.device = id16(7)});
}

TEST(WriterView, LamportKeepsTheHighestButCreatedFollowsTheRecord) {
  WriterView v;
  v.device = id16(7);
  ASSERT_TRUE(v.apply(body(1, 1, {}, {}, {}, 50), h32(1)).ok());
  ASSERT_TRUE(v.apply(body(2, 1, h32(1), {file("a")}, {}, 20), h32(2)).ok());
  EXPECT_EQ(v.lamport, 50u);
  EXPECT_EQ(v.created_utc, 200);
}

}  // namespace
}  // namespace brimlo::manifest3
