#include "core/record/envelope.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/record/pad.h"
#include "tests/support/record_fakes.h"

namespace brimlo::record {
namespace {

using testing::id16;

SignedRecord valid_part() {
  SignedRecord p;
  p.kind = static_cast<uint8_t>(Kind::Manifest);
  p.vault = id16(0xaa);
  p.scope = id16(0x11);
  p.device = id16(0x22);
  p.seq = 7;
  p.part = 0;
  p.parts = 1;
  p.key_id = KeyId::meta(id16(0x11), 1).text();
  p.signature.assign(kSignatureBytes, 0x5a);
  p.body.assign(65'536, 0x33);
  p.hash = crypto::blake3(p.body);
  return p;
}

std::string decode_debug(const SignedRecord& p) {
  auto d = SignedRecord::decode(p.encode());
  return d.ok() ? "ok" : d.refusal().debug();
}

TEST(Envelope, EncodesAndDecodesAPart) {
  auto p = valid_part();
  auto bytes = p.encode();
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "BSR3");
  auto d = SignedRecord::decode(bytes);
  ASSERT_TRUE(d.ok()) << d.refusal().debug();
  EXPECT_EQ(d->encode(), bytes);
  EXPECT_EQ(d->key_id, p.key_id);
  EXPECT_EQ(d->seq, 7u);
}

TEST(Envelope, DecodeRefusalsInOrder) {
  struct Case {
    const char* what;
    std::function<void(SignedRecord&)> change;
    std::string debug;
  };
  const Case cases[] = {
      {"format 2", [](SignedRecord& p) { p.format = 2; }, "WrongFormat(2)"},
      {"kind 0", [](SignedRecord& p) { p.kind = 0; }, "UnknownKind(0)"},
      {"kind 29", [](SignedRecord& p) { p.kind = 29; }, "UnknownKind(29)"},
      {"kind and format", [](SignedRecord& p) { p.kind = 29, p.format = 4; }, "WrongFormat(4)"},
      {"65-byte key id", [](SignedRecord& p) { p.key_id = "meta:" + hex16(id16(0x11)) + "@" + std::string(27, '1'); },
       "KeyIdTooLong"},
      {"key id not parsed", [](SignedRecord& p) { p.key_id = "meta:x@1"; }, "BadKeyId"},
      {"replica key on a manifest", [](SignedRecord& p) { p.key_id = "replica"; }, "KeyNotForKind"},
      {"parts 0", [](SignedRecord& p) { p.parts = 0; }, "TooManyParts"},
      {"parts 1025", [](SignedRecord& p) { p.parts = 1025; }, "TooManyParts"},
      {"part 3 of 3", [](SignedRecord& p) { p.part = 3, p.parts = 3; }, "PartOutOfRange"},
      {"part 1023 of 1024", [](SignedRecord& p) { p.part = 1023, p.parts = 1024; }, "ok"},
      {"alg 2", [](SignedRecord& p) { p.alg = 2; }, "BadSignature"},
      {"3372-byte signature", [](SignedRecord& p) { p.signature.pop_back(); }, "BadSignature"},
      {"bad signature before body", [](SignedRecord& p) { p.signature.pop_back(), p.body.push_back(0); }, "BadSignature"},
      {"key before parts", [](SignedRecord& p) { p.key_id = "replica", p.parts = 0; }, "KeyNotForKind"},
  };
  for (const auto& c : cases) {
    auto p = valid_part();
    c.change(p);
    EXPECT_EQ(decode_debug(p), c.debug) << c.what;
  }
}

TEST(Envelope, BodyLengthsAreSizeClasses) {
  struct Case {
    size_t length;
    std::string debug;
  };
  for (const auto& [length, debug] : std::initializer_list<Case>{{0, "ok"},
                                                                 {65'536, "ok"},
                                                                 {4'128'768, "ok"},
                                                                 {4'194'304, "ok"},
                                                                 {33'554'432, "ok"},
                                                                 {1, "BadBodyLength(1)"},
                                                                 {65'537, "BadBodyLength(65537)"},
                                                                 {4'259'840, "BadBodyLength(4259840)"},
                                                                 {33'554'433, "OversizePart"}}) {
    auto p = valid_part();
    p.body.assign(length, 0);
    EXPECT_EQ(decode_debug(p), debug) << length;
  }
}

TEST(Envelope, RefusesBytesThatAreNoPart) {
  auto debug = [](std::vector<uint8_t> b) {
    auto d = SignedRecord::decode(b);
    return d.ok() ? std::string("ok") : d.refusal().debug();
  };
  EXPECT_EQ(debug({'B', 'S', 'R'}), "BadMagic");
  auto bytes = valid_part().encode();
  for (size_t i = 0; i < 4; ++i) {
    auto b = bytes;
    b[i] ^= 1;
    EXPECT_EQ(debug(b), "BadMagic");
  }
  EXPECT_EQ(debug(std::vector<uint8_t>(kMaxPart + 1, 0)), "OversizePart");
  auto longer = bytes;
  longer.push_back(0);
  auto d = SignedRecord::decode(longer);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.refusal().debug(), "Malformed(1 bytes after the envelope)");
  EXPECT_EQ(d.refusal().display(), "the envelope does not parse (1 bytes after the envelope)");
  auto shorter = bytes;
  shorter.pop_back();
  EXPECT_EQ(debug(shorter), "Malformed(length 65536 is more than the 65535 bytes that remain can hold)");
  // A body length that claims more than remains is refused before it is allocated.
  auto p = valid_part();
  p.body.clear();
  auto b = p.encode();
  b.back() = 0xff;
  b.insert(b.end(), {0xff, 0xff, 0xff, 0x0f});
  EXPECT_EQ(debug(b), "Malformed(length 4294967295 is more than the 0 bytes that remain can hold)");
}

TEST(Envelope, JunkTexts) {
  using R = Junk::Reason;
  EXPECT_EQ(Junk(R::BadMagic).display(), "not a signed record");
  EXPECT_EQ(Junk(R::WrongFormat, uint64_t{2}).display(), "storage format 2, not 3");
  EXPECT_EQ(Junk(R::UnknownKind, uint64_t{29}).display(), "unknown kind 29");
  EXPECT_EQ(Junk(R::NameMismatch, "seq").display(), "its name and its envelope disagree on the seq");
  EXPECT_EQ(Junk(R::NameMismatch, "seq").debug(), "NameMismatch(seq)");
  EXPECT_EQ(Junk(R::BadBodyLength, uint64_t{1}).display(), "its body length 1 is not a size class");
  EXPECT_EQ(Junk(R::TooManyParts).display(), "it claims more than 1024 parts");
  EXPECT_EQ(Junk(R::BadBody, "no signing key").display(), "its body is invalid (no signing key)");
  EXPECT_EQ(Junk(R::BodyDoesNotOpen).debug(), "BodyDoesNotOpen");
  EXPECT_EQ(Junk(R::KeyNotHeld).to_error().message(), "the key it names is not held here");
}

TEST(Envelope, PlainBodyWhoseLengthClaimsTooMuchDoesNotOpen) {
  SignedRecord p = valid_part();
  p.kind = static_cast<uint8_t>(Kind::Request);
  p.key_id = "none";
  auto framed = frame(std::vector<uint8_t>{1, 2, 3}, 65'536);
  p.body.assign(framed.span().begin(), framed.span().end());
  testing::FakeKeys keys;
  auto opened = p.open_part(keys);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value(), (std::vector<uint8_t>{1, 2, 3}));
  p.body[0] = 0xfd, p.body[1] = 0xff, p.body[2] = 0, p.body[3] = 0;  // 65,533 > 65,532 that follow
  EXPECT_EQ(p.open_part(keys).refusal().debug(), "BodyDoesNotOpen");
  p.body.clear();
  EXPECT_EQ(p.open_part(keys).refusal().debug(), "BodyDoesNotOpen");
}

TEST(Envelope, RecordHash) {
  auto a = crypto::blake3(std::vector<uint8_t>{1});
  auto b = crypto::blake3(std::vector<uint8_t>{2});
  EXPECT_EQ(record_hash(std::vector<crypto::Hash32>{a}), a);
  std::vector<uint8_t> both(a.begin(), a.end());
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(record_hash(std::vector<crypto::Hash32>{a, b}), crypto::blake3(both));
}

// These bytes are what every device signs, seals against and stores: they never change.
TEST(Envelope, GoldenBytes) {
  auto p = valid_part();
  auto msg = p.message();
  EXPECT_EQ(msg.size(), 31u + 16 + 9 * 4 + 1 + 16 * 3 + 8 + 2 + 2 + p.key_id.size() + 32);
  EXPECT_EQ(hex::encode(crypto::blake3(msg)), "480f84a7c6dcd33a2c2ffbbf555fba0de5daee06e18bc52b79050f8e5a97f9f0");
  auto aad = body_aad(Kind::Manifest, p.vault, p.scope, p.device, p.seq, p.part, p.parts, p.key_id);
  EXPECT_EQ(hex::encode(crypto::blake3(aad)), "d748c67e0f4d139553a583674e0be0ea606beefe7118f156c09b0addb772d2c9");
  EXPECT_EQ(hex::encode(std::span(aad).first(48)),
            "02000000030011000000786368616368613230706f6c7931333035080000006d616e696665737410000000aaaaaaaaaa");
  EXPECT_EQ(hex::encode(crypto::blake3(p.encode())), "38a7d58d6b11800e5280359fca98ce04a07ea7316013a94fd80ff96a378f7e3e");
  // Hybrid signing is deterministic: the signature of this message under a fixed key is fixed too.
  auto key = testing::test_signing_key(7);
  p.signature = key->sign(msg);
  ASSERT_EQ(p.signature.size(), kSignatureBytes);
  EXPECT_EQ(hex::encode(crypto::blake3(p.signature)), "096f2f016bd69f92e65593317b51954a9c8c7f373b2aae0e2a4f2258873af84d");
  EXPECT_TRUE(p.verify_signature(key->verifying_key()).ok());
}

}  // namespace
}  // namespace brimlo::record
