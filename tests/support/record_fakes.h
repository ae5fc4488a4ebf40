// Test stand-ins for the collaborators of the record writer and acceptor:
// signers and verifying keys, key holders and trust. Their "signatures" are
// keyed hashes: fine for testing the record layer, no cryptography. KEM keys
// are real.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/record/body.h"
#include "core/record/keys.h"
#include "core/record/signer.h"
#include "core/record/trust.h"
#include "core/record/verifier.h"

namespace brimlo::testing {

using record::Id16;

// 16 bytes all equal to `b`.
Id16 id16(uint8_t b);

class FakeVerifier : public record::RecordVerifier {
 public:
  explicit FakeVerifier(const std::array<uint8_t, 32>& secret, bool hybrid = true) : secret_(secret), hybrid_(hybrid) {}
  bool hybrid() const override { return hybrid_; }
  Status verify(std::string_view algorithm, std::span<const uint8_t> message,
                std::span<const uint8_t> signature) const override;
  static std::vector<uint8_t> signature(const std::array<uint8_t, 32>& secret, std::span<const uint8_t> message);

 private:
  std::array<uint8_t, 32> secret_;
  bool hybrid_;
};

class FakeSigner : public record::RecordSigner {
 public:
  FakeSigner(const Id16& device, uint8_t seed) : device_(device) { secret_.fill(seed); }
  Id16 device() const override { return device_; }
  std::vector<uint8_t> sign(std::span<const uint8_t> message) const override {
    return FakeVerifier::signature(secret_, message);
  }
  record::VerifierPtr verifier() const { return std::make_shared<FakeVerifier>(secret_); }
  // The "public key" a device record would carry: the device id is its hash.
  std::vector<uint8_t> key_bytes() const { return {secret_.begin(), secret_.end()}; }

 private:
  Id16 device_;
  std::array<uint8_t, 32> secret_;
};

// A device record key loader for fake keys: the key bytes are the secret.
Result<record::VerifierPtr> load_fake_key(std::span<const uint8_t> bytes);
// A device id whose "key" hashes to it, and the signer over that key.
FakeSigner self_signing_device(uint8_t seed);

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
  void trust(const Id16& device, record::VerifierPtr key) { keys_[device] = std::move(key); }
  void announce(const Id16& device, const record::Announcement& a) {
    ann_[{device, a.kind, a.scope, a.seq}] = a;
  }
  bool allow_write = true;
  bool allow_seq = true;

  record::VerifierPtr signer_key(const Id16& device, record::Kind, const Id16&) const override;
  bool may_write(const Id16&, record::Kind, const Id16&, const record::KeyId&) const override { return allow_write; }
  bool seq_allowed(const Id16&, record::Kind, const Id16&, uint64_t, std::optional<uint32_t>,
                   const std::optional<Id16>&) const override {
    return allow_seq;
  }
  std::optional<record::Announcement> announcement(const Id16& device, record::Kind kind, const Id16& scope,
                                                   uint64_t seq) const override;

 private:
  std::map<Id16, record::VerifierPtr> keys_;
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
  std::optional<std::vector<uint8_t>> signing_key() const override { return key; }
  std::optional<record::ChainLink> chain_link() const override { return link; }
  friend bool operator==(const NoteBody& a, const NoteBody& b) {
    return a.text == b.text && a.numbers == b.numbers && a.key == b.key && a.check_error == b.check_error && a.blob == b.blob &&
           a.link.has_value() == b.link.has_value();
  }
};

}  // namespace brimlo::testing
