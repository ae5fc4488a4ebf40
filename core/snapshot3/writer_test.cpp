#include "core/snapshot3/writer.h"

#include <gtest/gtest.h>

#include "tests/support/manifest_world.h"

namespace brimlo::snapshot3 {
namespace {

using testing::id16;

struct SnapshotSealing : ::testing::Test {
  testing::ManifestVault vault;
  testing::ManifestVault::Device& dev = vault.device(7);
  const Id16 backup = id16(0xb0);
  SnapshotWriter w{.backup = backup, .device = dev.id()};

  FileEntry file(std::string path, uint64_t clock, uint64_t size = 3) {
    FileEntry e = testing::test_entry(std::move(path), dev.id(), clock, size);
    e.held = false;
    return e;
  }
  Pending seal(const Files& files) {
    auto p = w.seal(dev.writer, vault.key, files, 5, 1000, 2000);
    EXPECT_TRUE(p.ok()) << p.error().full();
    return p.ok() ? std::move(p).value() : Pending{};
  }
  // The body the record carries, as a reader accepts it.
  SnapshotBody body_of(const Pending& p) {
    vault.announce(dev.id(), p.sealed);
    auto o = vault.acceptor.accept<SnapshotBody>(p.sealed.parts);
    EXPECT_EQ(o.type, record::Outcome<SnapshotBody>::Type::Accepted) << (o.refused ? o.refused->display() : "");
    return o.record ? o.record->body : SnapshotBody{};
  }
};

TEST_F(SnapshotSealing, BaseThenDeltasAgainstTheBase) {
  Files files{{"a", file("a", 1)}, {"b", file("b", 2)}, {"c", file("c", 3)}};
  w.size_ratio = 0;  // deltas stay deltas here whatever their size
  Pending p = seal(files);
  EXPECT_TRUE(p.is_base);
  EXPECT_EQ(p.files, files);
  SnapshotBody b = body_of(p);
  EXPECT_EQ(b.seq, 1u);
  EXPECT_EQ(b.base, 1u);
  EXPECT_EQ(b.entries.size(), 3u);
  EXPECT_EQ(b.expires_utc, 2000);
  EXPECT_EQ(w.seq, 0u);  // sealing leaves the writer alone
  const uint64_t packed = p.packed_bytes;
  w.commit(std::move(p));
  EXPECT_EQ(w.base_seq, 1u);
  EXPECT_EQ(w.base_bytes, packed);
  EXPECT_EQ(w.on_base, 1u);

  // Unchanged: an empty delta is still a snapshot.
  p = seal(files);
  EXPECT_FALSE(p.is_base);
  b = body_of(p);
  EXPECT_EQ(b.base, 1u);
  EXPECT_TRUE(b.entries.empty() && b.removed.empty());
  EXPECT_TRUE(p.files.empty());
  w.commit(std::move(p));
  EXPECT_EQ(w.on_base, 2u);

  // b changes, c goes: each later delta lists them against the base.
  files["b"] = file("b", 4);
  files.erase("c");
  for (uint64_t seq : {3, 4}) {
    p = seal(files);
    b = body_of(p);
    EXPECT_EQ(b.seq, seq);
    EXPECT_EQ(b.base, 1u);
    auto valid = b.validate();
    ASSERT_TRUE(valid.ok());
    EXPECT_EQ(valid->first, (Files{{"b", files["b"]}}));
    EXPECT_EQ(valid->second, std::vector<std::string>{"c"});
    EXPECT_EQ(p.entries, 1u);
    EXPECT_EQ(p.removed, 1u);
    w.commit(std::move(p));
  }
}

TEST_F(SnapshotSealing, GroupSizeAndDeltaSizeEndAGroup) {
  Files files{{"a", file("a", 1)}};
  w.commit(seal(files));
  files["b"] = file("b", 2);
  w.base_bytes = 1'000'000;  // room for any delta

  w.on_base = 31;
  EXPECT_FALSE(seal(files).is_base);
  w.on_base = 32;
  EXPECT_TRUE(seal(files).is_base);
  w.on_base = 2;
  w.force_base = true;
  Pending forced = seal(files);
  EXPECT_TRUE(forced.is_base);
  EXPECT_EQ(body_of(forced).base, 2u);
  w.force_base = false;

  const uint64_t delta = seal(files).packed_bytes;
  w.base_bytes = delta * 4;  // exactly a quarter
  EXPECT_FALSE(seal(files).is_base);
  w.base_bytes = delta * 4 - 1;
  EXPECT_TRUE(seal(files).is_base);
  w.size_ratio = UINT64_MAX;  // the product overflows
  EXPECT_TRUE(seal(files).is_base);
  w.base_bytes = UINT64_MAX;
  EXPECT_FALSE(seal(files).is_base);
}

TEST_F(SnapshotSealing, Refusals) {
  SnapshotWriter other{.backup = backup, .device = id16(9)};
  EXPECT_EQ(other.seal(dev.writer, vault.key, {}, 1, 1, 1).error().full(), "a device writes only its own snapshots");
  FileEntry held = file("h", 1);
  held.held = true;
  EXPECT_EQ(w.seal(dev.writer, vault.key, {{"h", held}}, 1, 1, 1).error().full(),
            "a snapshot lists live files that no device holds");
  FileEntry gone = file("g", 1, 0);
  gone.deleted = true;
  EXPECT_EQ(w.seal(dev.writer, vault.key, {{"g", gone}}, 1, 1, 1).error().full(),
            "a snapshot lists live files that no device holds");
}

}  // namespace
}  // namespace brimlo::snapshot3
