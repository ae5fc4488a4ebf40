#include "core/manifest3/writer.h"

#include <gtest/gtest.h>

#include "tests/support/manifest_world.h"

namespace brimlo::manifest3 {
namespace {

using testing::id16;
using testing::test_entry;

struct Sealing : ::testing::Test {
  testing::ManifestVault vault;
  testing::ManifestVault::Device& a = vault.device(7);
  ManifestWriter& w = a.manifests;

  Result<std::optional<Pending>> seal(const Files& files) { return w.seal(a.writer, vault.key, files, 5, 1000); }

  // The body the record carries, as a reader accepts it.
  ManifestBody body_of(const Pending& p) {
    vault.announce(a.id(), p.sealed);
    auto o = vault.acceptor.accept<ManifestBody>(p.sealed.parts);
    EXPECT_EQ(o.type, record::Outcome<ManifestBody>::Type::Accepted);
    return o.record ? o.record->body : ManifestBody{};
  }
};

Files files_of(std::initializer_list<FileEntry> entries) {
  Files out;
  for (const auto& e : entries) out[e.path] = e;
  return out;
}

TEST_F(Sealing, FirstRecordIsABaseEvenWhenEmpty) {
  auto p = seal({});
  ASSERT_TRUE(p.ok() && p->has_value());
  ManifestBody b = body_of(**p);
  EXPECT_EQ(b.seq, 1u);
  EXPECT_EQ(b.base, 1u);
  EXPECT_EQ(b.prev, Hash32{});
  EXPECT_TRUE(b.entries.empty());
  EXPECT_TRUE((*p)->is_base);
  EXPECT_EQ(w.seq, 0u);  // sealing leaves the writer alone
  w.commit(std::move(**p));
  EXPECT_EQ(w.seq, 1u);
  EXPECT_EQ(w.base, 1u);
}

TEST_F(Sealing, DeltasCarryOnlyChanges) {
  const Id16 me = a.id();
  Files files = files_of({test_entry("a", me, 1), test_entry("b", me, 1)});
  auto first = seal(files);
  const Hash32 first_hash = (*first)->sealed.hash;
  body_of(**first);
  w.commit(std::move(**first));
  EXPECT_FALSE(seal(files)->has_value());  // nothing changed

  files["a"] = test_entry("a", me, 2);
  auto p = seal(files);
  ASSERT_TRUE(p.ok() && p->has_value());
  EXPECT_FALSE((*p)->is_base);
  EXPECT_EQ((*p)->entries, 1u);
  EXPECT_EQ((*p)->removed, 0u);
  ManifestBody b = body_of(**p);
  EXPECT_EQ(b.seq, 2u);
  EXPECT_EQ(b.base, 1u);
  EXPECT_EQ(b.prev, first_hash);
  EXPECT_EQ(b.resolved_entries()->at(0), files["a"]);
  w.commit(std::move(**p));
  const Hash32 second_hash = w.prev;

  files.erase("a");
  files.erase("b");
  p = seal(files);
  EXPECT_EQ((*p)->entries, 0u);
  EXPECT_EQ((*p)->removed, 2u);
  ManifestBody removing = body_of(**p);
  EXPECT_EQ(*removing.removed_paths(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(removing.prev, second_hash);

  // A forced base is written even when nothing changed.
  w.commit(std::move(**p));
  w.needs_base = true;
  p = seal(files);
  ASSERT_TRUE(p->has_value());
  EXPECT_TRUE((*p)->is_base);
  EXPECT_EQ(body_of(**p).seq, 4u);
}

TEST_F(Sealing, BaseOrDelta) {
  struct Case {
    uint64_t base, seq, base_bytes, delta_bytes;
    bool want_base;
  } cases[] = {
      {10, 72, 100, 1'000'000, false},      // n = 63: a delta whatever the sizes
      {10, 73, 160, 10, true},              // n = 64: 10 × 16 ≥ 160
      {10, 73, 161, 10, false},
      {10, 1033, 1'000'000, 0, true},       // n = 1024: always a base
      {10, 1032, 1'000'000, 0, false},
      {0, 5, 0, 0, true},                   // base unknown
      {10, 200, UINT64_MAX, UINT64_MAX / 8, true},  // the product saturates
  };
  const Files files = files_of({test_entry("a", a.id(), 1)});
  for (const auto& c : cases) {
    w.base = c.base;
    w.seq = c.seq;
    w.base_bytes = c.base_bytes;
    w.delta_bytes = c.delta_bytes;
    auto p = seal(files);
    ASSERT_TRUE(p.ok() && p->has_value()) << c.seq;
    EXPECT_EQ((*p)->is_base, c.want_base) << c.base << " " << c.seq;
    EXPECT_EQ((*p)->sealed.base, c.want_base ? c.seq + 1 : c.base);
  }
}

TEST_F(Sealing, CommitKeepsTheSizes) {
  const Files files = files_of({test_entry("a", a.id(), 1)});
  auto base = std::move(**seal(files));
  const uint64_t base_bytes = base.sealed.bytes;
  w.commit(std::move(base));
  EXPECT_EQ(w.base_bytes, base_bytes);
  auto delta = std::move(**seal(files_of({test_entry("a", a.id(), 2)})));
  const uint64_t delta_bytes = delta.sealed.bytes;
  const Hash32 hash = delta.sealed.hash;
  w.needs_base = true;
  w.commit(std::move(delta));
  EXPECT_EQ(w.delta_bytes, delta_bytes);
  EXPECT_EQ(w.prev, hash);
  EXPECT_FALSE(w.needs_base);
  EXPECT_EQ(w.files.at("a").modified_clock, 2u);
}

TEST_F(Sealing, OnlyOwnManifests) {
  w.device = id16(9);
  EXPECT_EQ(seal({}).error().full(), "a device writes only its own manifests");
}

}  // namespace
}  // namespace brimlo::manifest3
