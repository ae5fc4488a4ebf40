// Test stand-ins for the collaborators of the record writer and acceptor: key
// holders and trust, a signer over fixed test keys, and a record body. The keys
// themselves (signing, KEM) are real.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/record/accept.h"
#include "core/record/body.h"
#include "core/record/keys.h"
#include "core/record/signer.h"
#include "core/record/trust.h"
#include "core/record/writer.h"

namespace brimlo::testing {

using record::Id16;

// 16 bytes all equal to `b`.
Id16 id16(uint8_t b);

// The signing key made from 64 bytes equal to `seed`: real hybrid keys,
// deterministic, made once per seed.
std::shared_ptr<const crypto::SigningKey> test_signing_key(uint8_t seed);

// A device signer over a test key; by default under a device id of the test's
// choosing, `self_signed` under the id its key hashes to.
class TestSigner : public record::DeviceSigner {
 public:
  TestSigner(const Id16& device, uint8_t seed)
      : DeviceSigner(test_signing_key(seed), device), vk_(test_signing_key(seed)->verifying_key()) {}
  static TestSigner self_signed(uint8_t seed);
  const crypto::VerifyingKey& verifying_key() const { return vk_; }
  std::vector<uint8_t> key_bytes() const { return vk_.to_bytes(); }

 private:
  crypto::VerifyingKey vk_;
};

class FakeKeys : public record::RecordKeys {
 public:
  void add_symmetric(const record::KeyId& key, uint8_t fill) { sym_[key.text()].fill(fill); }
  // A new KEM key pair for `device`: this device can seal to it, and with
  // `secret_held` open what is sealed to it.
  void add_kem(const Id16& device, bool secret_held = true);
  // The same public key as `other` holds for `device`, without its secret.
  void add_kem_public_of(const Id16& device, const FakeKeys& other);

  std::optional<crypto::SecretKey> symmetric(const record::KeyId& key) const override;
  std::optional<kem::EncapsKey> kem_public(const Id16& device) const override;
  Result<std::optional<crypto::SecretKey>> kem_decapsulate(const Id16& device,
                                                           std::span<const uint8_t> ciphertext) const override;

 private:
  std::map<std::string, std::array<uint8_t, 32>> sym_;
  std::map<Id16, kem::EncapsKey> kem_public_;
  std::map<Id16, std::shared_ptr<kem::DecapsKey>> kem_secret_;
};

class FakeTrust : public record::RecordTrust {
 public:
  void trust(const Id16& device, const crypto::VerifyingKey& key) { keys_.insert_or_assign(device, key); }
  void announce(const Id16& device, const record::Announcement& a) {
    ann_[{device, a.kind, a.scope, a.seq}] = a;
  }
  bool allow_write = true;
  bool allow_seq = true;

  std::optional<crypto::VerifyingKey> signer_key(const Id16& device, record::Kind, const Id16&) const override;
  bool may_write(const Id16&, record::Kind, const Id16&, const record::KeyId&) const override { return allow_write; }
  bool seq_allowed(const Id16&, record::Kind, const Id16&, uint64_t, std::optional<uint32_t>,
                   const std::optional<Id16>&) const override {
    return allow_seq;
  }
  std::optional<record::Announcement> announcement(const Id16& device, record::Kind kind, const Id16& scope,
                                                   uint64_t seq) const override;

 private:
  std::map<Id16, crypto::VerifyingKey> keys_;
  std::map<std::tuple<Id16, record::Kind, Id16, uint64_t>, record::Announcement> ann_;
};

}  // namespace brimlo::testing

namespace brimlo::testing {

// A record body for tests: some text and numbers, an optional chain link, an
// optional carried signing key, and the error its own check gives (if any).
struct NoteBody : record::RecordBody {
  std::string text;
  std::vector<uint64_t> numbers;
  std::optional<record::ChainLink> link;
  std::optional<std::vector<uint8_t>> key;
  std::string check_error;
  std::vector<uint8_t> blob;

  void encode(compact::Writer& w) const;
  static Result<NoteBody> decode(compact::Reader& r);
  Status check(const record::RecordHeader&) const override;
  std::optional<std::vector<uint8_t>> carried_signing_key() const override { return key; }
  std::optional<record::ChainLink> chain_link() const override { return link; }
  friend bool operator==(const NoteBody& a, const NoteBody& b) {
    return a.text == b.text && a.numbers == b.numbers && a.key == b.key && a.check_error == b.check_error && a.blob == b.blob &&
           a.link.has_value() == b.link.has_value();
  }
};

// One device writing a folder's manifest stream, and an acceptor that trusts it:
// vault 0xaa.., folder 0x11.., device 0x22.., records sealed with meta:folder@1.
struct RecordWorld {
  static inline const Id16 kVault = id16(0xaa);
  static inline const Id16 kFolder = id16(0x11);
  static inline const Id16 kDevice = id16(0x22);
  static inline const record::KeyId kMeta = record::KeyId::meta(kFolder, 1);
  static inline const record::StreamRef kManifest{record::Kind::Manifest, kFolder, kDevice, {}, {}};

  TestSigner signer{kDevice, 7};
  FakeKeys keys;
  FakeTrust trust;
  record::RecordWriter writer{signer, keys, kVault};
  record::Acceptor acceptor{keys, trust, kVault};

  RecordWorld();
  // Seals a record standing on its own (its seq as its base).
  template <typename B = NoteBody>
  record::SealedRecord seal(const B& body, uint64_t seq = 7, const record::StreamRef& s = kManifest,
                            const record::KeyId& k = kMeta) {
    auto r = writer.seal(s, seq, seq, k, body);
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() ? std::move(r).value() : record::SealedRecord{};
  }
  // Announces the record in the ledger as its writer.
  void announce(const record::SealedRecord& r);
};

}  // namespace brimlo::testing
