#include "core/record/writer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>

#include "core/record/body.h"
#include "core/record/envelope.h"
#include "tests/support/record_fakes.h"

namespace brimlo::record {
namespace {

using testing::FakeKeys;
using testing::TestSigner;
using testing::id16;

const Id16 kVault = id16(0xaa);
const Id16 kFolder = id16(0x11);
const Id16 kDevice = id16(0x22);
const KeyId kMeta = KeyId::meta(kFolder, 1);

struct Fixture {
  TestSigner signer{kDevice, 7};
  FakeKeys keys;
  RecordWriter writer{signer, keys, kVault};
  StreamRef manifest{Kind::Manifest, kFolder, kDevice, {}, {}};
  Fixture() { keys.add_symmetric(kMeta, 0x42); }
};

std::vector<uint8_t> bytes_of(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  return v;
}

SignedRecord decoded(const std::vector<uint8_t>& b) {
  auto d = SignedRecord::decode(b);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.refusal().debug());
  return std::move(d).value();
}

TEST(RecordWriter, BodyLengthsFollowTheSizeClasses) {
  Fixture f;
  struct Case {
    size_t compressed;
    std::vector<size_t> bodies;
  };
  for (const auto& c : std::initializer_list<Case>{{0, {65'536}},
                                                   {65'492, {65'536}},
                                                   {65'493, {131'072}},
                                                   {4'194'304, {5'242'880}},
                                                   {33'554'388, {33'554'432}},
                                                   {33'554'389, {33'554'432, 65'536}}}) {
    auto input = bytes_of(c.compressed);
    auto sealed = f.writer.seal_compressed(f.manifest, 3, 3, kMeta, input);
    ASSERT_TRUE(sealed.ok()) << sealed.error().full();
    ASSERT_EQ(sealed->parts.size(), c.bodies.size()) << c.compressed;
    EXPECT_EQ(sealed->part_count, c.bodies.size());
    uint64_t total = 0;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < c.bodies.size(); ++i) {
      const auto& [name, bytes] = sealed->parts[i];
      EXPECT_EQ(name, *f.manifest.part_name(3, static_cast<uint16_t>(i)));
      auto p = decoded(bytes);
      EXPECT_EQ(p.body.size(), c.bodies[i]) << c.compressed;
      EXPECT_EQ(p.parts, c.bodies.size());
      auto payload = p.open_part(f.keys);
      ASSERT_TRUE(payload.ok()) << payload.refusal().debug();
      joined.insert(joined.end(), payload->begin(), payload->end());
      total += bytes.size();
    }
    EXPECT_EQ(joined, input);
    EXPECT_EQ(sealed->bytes, total);
  }
}

TEST(RecordWriter, RefusesMoreThan1024PartsBeforeReadingTheBody) {
  Fixture f;
  // An inaccessible mapping: sealing must refuse it by its length alone.
  const size_t n = size_t{1024} * 33'554'388 + 1;
  void* p = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto sealed = f.writer.seal_compressed(f.manifest, 1, 1, kMeta, std::span(static_cast<const uint8_t*>(p), n));
  munmap(p, n);
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().message(), "a manifest record of 34359693313 bytes needs more than 1024 parts");
}

TEST(RecordWriter, Refusals) {
  Fixture f;
  const Id16 r = id16(0x33), other = id16(0x44);
  f.keys.add_kem(r);
  struct Case {
    const char* what;
    StreamRef stream;
    KeyId key;
    std::string message;
  };
  const Case cases[] = {
      {"another device's stream", {Kind::Manifest, kFolder, other, {}, {}}, kMeta,
       "a device seals records only in its own streams"},
      {"key that does not fit", {Kind::Manifest, kFolder, kDevice, {}, {}}, KeyId::replica(),
       "key replica does not seal manifest records in this scope"},
      {"grant to another recipient", {Kind::Grant, kFolder, kDevice, 2, other}, KeyId::kem(r),
       "a grant is sealed to the device its name gives"},
      {"no KEM key", {Kind::Grant, kFolder, kDevice, 2, other}, KeyId::kem(other),
       "no KEM key for kem:" + hex16(other)},
      {"key not held", {Kind::Manifest, kFolder, kDevice, {}, {}}, KeyId::meta(kFolder, 2),
       "key meta:" + hex16(kFolder) + "@2 is not held"},
      {"grant without epoch", {Kind::Grant, kFolder, kDevice, {}, r}, KeyId::kem(r),
       "grant stream without its epoch or recipient"},
  };
  for (const auto& c : cases) {
    auto sealed = f.writer.seal_compressed(c.stream, 1, 1, c.key, bytes_of(10));
    ASSERT_FALSE(sealed.ok()) << c.what;
    EXPECT_EQ(sealed.error().message(), c.message) << c.what;
  }
}

TEST(RecordWriter, SealsWithEveryKindOfKey) {
  Fixture f;
  const Id16 r = id16(0x33);
  f.keys.add_kem(r);
  struct Case {
    StreamRef stream;
    KeyId key;
  };
  const Case cases[] = {{f.manifest, kMeta},
                        {{Kind::Grant, kZeroId, kDevice, 4, r}, KeyId::kem(r)},
                        {{Kind::Request, kFolder, kDevice, {}, {}}, KeyId::none()}};
  for (const auto& c : cases) {
    auto input = bytes_of(70'000);
    auto sealed = f.writer.seal_compressed(c.stream, 5, 5, c.key, input);
    ASSERT_TRUE(sealed.ok()) << sealed.error().full();
    auto p = decoded(sealed->parts[0].second);
    EXPECT_EQ(p.body.size(), 131'072u);
    EXPECT_EQ(p.key_id, c.key.text());
    auto payload = p.open_part(f.keys);
    ASSERT_TRUE(payload.ok()) << payload.refusal().debug();
    EXPECT_EQ(payload.value(), input);
  }
  // The KEM part on a device without the secret key, and with its ciphertext changed.
  auto sealed = f.writer.seal_compressed(cases[1].stream, 5, 5, cases[1].key, bytes_of(10));
  auto p = decoded(sealed->parts[0].second);
  FakeKeys public_only;
  public_only.add_kem_public_of(r, f.keys);
  EXPECT_EQ(p.open_part(public_only).refusal().debug(), "KeyNotHeld");
  p.body[3] ^= 1;
  EXPECT_EQ(p.open_part(f.keys).refusal().debug(), "BodyDoesNotOpen");
  EXPECT_EQ(p.open_part(FakeKeys()).refusal().debug(), "KeyNotHeld");
}

TEST(RecordWriter, SealingTwiceGivesDifferentBytes) {
  Fixture f;
  auto a = f.writer.seal_compressed(f.manifest, 1, 1, kMeta, bytes_of(100));
  auto b = f.writer.seal_compressed(f.manifest, 1, 1, kMeta, bytes_of(100));
  EXPECT_NE(a->hash, b->hash);
  EXPECT_NE(a->parts[0].second, b->parts[0].second);
  EXPECT_EQ(a->hash, decoded(a->parts[0].second).hash);
}

// Every header field is bound twice: into the body's associated data and into the signed message.
TEST(RecordWriter, OneByteChangeInAnyHeaderFieldFailsOpeningAndSignature) {
  Fixture f;
  // The same key under the neighbouring key id, so only the associated data can tell them apart.
  f.keys.add_symmetric(KeyId::meta(kFolder, 3), 0x42);
  auto sealed = f.writer.seal_compressed(f.manifest, 2, 2, kMeta, bytes_of(1000));
  const auto original = decoded(sealed->parts[0].second);
  const auto& verifier = f.signer.verifying_key();
  ASSERT_TRUE(original.open_part(f.keys).ok());
  ASSERT_TRUE(original.verify_signature(verifier).ok());
  struct Case {
    const char* field;
    std::function<void(SignedRecord&)> change;
  };
  const Case cases[] = {
      {"kind", [](SignedRecord& p) { p.kind = static_cast<uint8_t>(Kind::Trash); }},
      {"vault", [](SignedRecord& p) { p.vault[5] ^= 1; }},
      {"scope", [](SignedRecord& p) { p.scope[0] ^= 1; }},
      {"device", [](SignedRecord& p) { p.device[15] ^= 1; }},
      {"seq", [](SignedRecord& p) { p.seq ^= 1; }},
      {"part", [](SignedRecord& p) { p.part = 1, p.parts = 2; }},
      {"parts", [](SignedRecord& p) { p.parts = 2; }},
      {"key_id", [](SignedRecord& p) { p.key_id.back() = '3'; }},
  };
  for (const auto& c : cases) {
    auto p = original;
    c.change(p);
    EXPECT_EQ(p.open_part(f.keys).refusal().debug(), "BodyDoesNotOpen") << c.field;
    EXPECT_EQ(p.verify_signature(verifier).refusal().debug(), "BadSignature") << c.field;
  }
  auto p = original;
  p.hash[0] ^= 1;
  EXPECT_FALSE(p.verify_signature(verifier).ok());
  // A legacy (Ed25519-only) key never verifies a part.
  auto legacy = crypto::SigningKey::from_bytes(std::vector<uint8_t>(32, 7)).value().verifying_key();
  EXPECT_FALSE(original.verify_signature(legacy).ok());
}

TEST(RecordWriter, SealsABodyThatDecodesBack) {
  Fixture f;
  testing::NoteBody body;
  body.text = "hello";
  body.numbers = {1, 2, 300};
  auto sealed = f.writer.seal(f.manifest, 9, 9, kMeta, body);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->seq, 9u);
  EXPECT_EQ(sealed->base, 9u);
  EXPECT_EQ(sealed->kind, Kind::Manifest);
  EXPECT_EQ(sealed->scope, kFolder);
  auto payload = decoded(sealed->parts[0].second).open_part(f.keys);
  auto back = decode_body_limited<testing::NoteBody>(payload.value());
  ASSERT_TRUE(back.ok()) << back.refusal().debug();
  EXPECT_TRUE(back.value() == body);
}

}  // namespace
}  // namespace brimlo::record
