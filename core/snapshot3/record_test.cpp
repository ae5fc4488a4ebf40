#include "core/snapshot3/record.h"

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/manifest_world.h"

namespace brimlo::snapshot3 {
namespace {

using testing::id16;
using testing::test_entry;

const Id16 kBackup = id16(0xb0);
const Id16 kDevice = id16(3);

SnapshotBody body(uint64_t seq, uint64_t base, std::vector<FileEntry> files = {},
                  std::vector<std::string> removed = {}) {
  manifest3::BodyHeader h;
  h.folder = kBackup;
  h.device = kDevice;
  h.seq = seq;
  h.base = base;
  h.lamport = 9;
  h.created_utc = 1000;
  for (auto& f : files) f.held = false;
  auto m = manifest3::ManifestBody::make(h, std::span<const FileEntry>(files), removed);
  SnapshotBody b;
  b.backup = kBackup;
  b.device = kDevice;
  b.seq = seq;
  b.base = base;
  b.lamport = 9;
  b.taken_utc = 1000;
  b.expires_utc = 2000;
  b.ids = m.ids;
  b.entries = m.entries;
  b.removed = m.removed;
  return b;
}

std::string verdict(const SnapshotBody& b) {
  auto v = b.validate();
  return v.ok() ? "ok" : v.error().full();
}

TEST(SnapshotBody, Validation) {
  const FileEntry a = test_entry("a", kDevice, 1);
  struct Case {
    std::string name;
    SnapshotBody body;
    std::function<void(SnapshotBody&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"delta", body(5, 2, {a}, {"b"}), {}, "ok"},
      {"seq 0", body(0, 0), {}, "seq 0"},
      {"base above seq", body(5, 6), {}, "base 6 for seq 5"},
      {"expires when taken", body(1, 1), [](SnapshotBody& b) { b.expires_utc = b.taken_utc; }, "ok"},
      {"expires before taken", body(1, 1), [](SnapshotBody& b) { b.expires_utc = b.taken_utc - 1; },
       "a snapshot that expires before it was taken"},
      {"a base removing, before its entries", body(3, 3, {a}, {"b"}),
       [](SnapshotBody& b) { b.entries[0].held = true; }, "a base removes paths"},
      {"held", body(1, 1, {a}), [](SnapshotBody& b) { b.entries[0].held = true; }, "a snapshot entry that is held"},
      {"deleted", body(1, 1, {a}), [](SnapshotBody& b) { b.entries[0].deleted = true; },
       "a snapshot lists a deleted file"},
      {"removed path at the limit", body(2, 1, {}, {std::string(4096, 'r')}), {}, "ok"},
      {"removed path too long", body(2, 1, {}, {std::string(4097, 'r')}), {}, "a removed path is too long"},
      {"id table too long", body(1, 1), [](SnapshotBody& b) { b.ids.resize(65'537); },
       "65537 devices in the id table"},
      {"manifest rules", body(2, 1, {a}, {"a"}), {}, "path \"a\" appears twice"},
  };
  for (const auto& c : cases) {
    SnapshotBody b = c.body;
    if (c.change) c.change(b);
    EXPECT_EQ(verdict(b), c.want) << c.name;
  }

  auto valid = body(5, 2, {a, test_entry("c/d", kDevice, 2)}, {"b"}).validate();
  ASSERT_TRUE(valid.ok());
  FileEntry plain = a;
  plain.held = false;
  EXPECT_EQ(valid->first.at("a"), plain);
  EXPECT_EQ(valid->first.size(), 2u);
  EXPECT_EQ(valid->second, std::vector<std::string>{"b"});
}

TEST(SnapshotBody, CheckEncodingAndManifestForm) {
  record::RecordHeader h;
  h.scope = kBackup;
  h.device = kDevice;
  h.seq = 5;
  SnapshotBody b = body(5, 2, {test_entry("a", kDevice, 1)}, {"gone"});
  EXPECT_TRUE(b.check(h).ok());
  EXPECT_FALSE(b.chain_link().has_value());
  record::RecordHeader other = h;
  other.scope = id16(0xb1);
  EXPECT_EQ(b.check(other).error().full(), "its backup is not the record's scope");
  other = h;
  other.device = id16(4);
  EXPECT_EQ(b.check(other).error().full(), "its device is not the record's writer");
  other = h;
  other.seq = 6;
  EXPECT_EQ(b.check(other).error().full(), "its seq is not the record's");
  SnapshotBody late = b;
  late.expires_utc = 0;
  EXPECT_EQ(late.check(h).error().full(), "a snapshot that expires before it was taken");

  compact::Writer w;
  b.encode(w);
  compact::Reader r(w.view());
  auto back = SnapshotBody::decode(r);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_TRUE(r.done());
  EXPECT_EQ(*back, b);
  auto packed = pack(b);
  ASSERT_TRUE(packed.ok());
  EXPECT_EQ(*record::decompress_limited(*packed, 1 << 20), w.view());

  manifest3::ManifestBody m = b.as_manifest();
  EXPECT_EQ(m.folder, kBackup);
  EXPECT_EQ(m.created_utc, b.taken_utc);
  EXPECT_EQ(m.prev, crypto::Hash32{});
  EXPECT_EQ(m.entries, b.entries);
  EXPECT_EQ(m.removed, b.removed);
}

}  // namespace
}  // namespace brimlo::snapshot3
