#include "tests/support/record_fakes.h"

#include <mutex>


namespace brimlo::testing {

Id16 id16(uint8_t b) {
  Id16 id;
  id.fill(b);
  return id;
}

std::shared_ptr<const crypto::SigningKey> test_signing_key(uint8_t seed) {
  static std::mutex mu;
  static std::map<uint8_t, std::shared_ptr<const crypto::SigningKey>> keys;
  std::lock_guard lock(mu);
  auto& k = keys[seed];
  if (!k) {
    std::vector<uint8_t> bytes(64, seed);
    k = std::make_shared<const crypto::SigningKey>(crypto::SigningKey::from_bytes(bytes).value());
  }
  return k;
}

TestSigner TestSigner::self_signed(uint8_t seed) {
  return TestSigner(record::device_id_of(test_signing_key(seed)->verifying_key().to_bytes()), seed);
}

void FakeKeys::add_kem(const Id16& device, bool secret_held) {
  auto dk = std::make_shared<kem::DecapsKey>(kem::DecapsKey::generate());
  kem_public_.insert_or_assign(device, dk->public_key());
  if (secret_held) kem_secret_[device] = dk;
}

void FakeKeys::add_kem_public_of(const Id16& device, const FakeKeys& other) {
  kem_public_.insert_or_assign(device, other.kem_public_.at(device));
}

std::optional<crypto::SecretKey> FakeKeys::symmetric(const record::KeyId& key) const {
  auto it = sym_.find(key.text());
  if (it == sym_.end()) return std::nullopt;
  return crypto::SecretKey(it->second);
}

std::optional<kem::EncapsKey> FakeKeys::kem_public(const Id16& device) const {
  auto it = kem_public_.find(device);
  if (it == kem_public_.end()) return std::nullopt;
  return it->second;
}

Result<std::optional<crypto::SecretKey>> FakeKeys::kem_decapsulate(const Id16& device,
                                                                   std::span<const uint8_t> ct) const {
  auto it = kem_secret_.find(device);
  if (it == kem_secret_.end()) return std::optional<crypto::SecretKey>();
  auto shared = BRIMLO_TRY(it->second->decapsulate(ct));
  return std::optional<crypto::SecretKey>(std::move(shared));
}

std::optional<crypto::VerifyingKey> FakeTrust::signer_key(const Id16& device, record::Kind, const Id16&) const {
  auto it = keys_.find(device);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

std::optional<record::Announcement> FakeTrust::announcement(const Id16& device, record::Kind kind,
                                                            const Id16& scope, uint64_t seq) const {
  auto it = ann_.find({device, kind, scope, seq});
  if (it == ann_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brimlo::testing

namespace brimlo::testing {

void NoteBody::encode(compact::Writer& w) const {
  w.text(text);
  w.length(numbers.size());
  for (auto n : numbers) w.u64(n);
  w.option(link.has_value());
  if (link) {
    w.u64(link->base);
    w.raw(link->previous);
  }
  w.option(key.has_value());
  if (key) w.bytes(*key);
  w.text(check_error);
  w.bytes(blob);
}

Result<NoteBody> NoteBody::decode(compact::Reader& r) {
  NoteBody b;
  b.text = BRIMLO_TRY(r.text());
  auto n = BRIMLO_TRY(r.length());
  b.numbers.reserve(n);
  for (uint64_t i = 0; i < n; ++i) b.numbers.push_back(BRIMLO_TRY(r.u64()));
  if (BRIMLO_TRY(r.option())) {
    record::ChainLink l;
    l.base = BRIMLO_TRY(r.u64());
    l.previous = BRIMLO_TRY(r.array<32>());
    b.link = l;
  }
  if (BRIMLO_TRY(r.option())) b.key = BRIMLO_TRY(r.bytes());
  b.check_error = BRIMLO_TRY(r.text());
  b.blob = BRIMLO_TRY(r.bytes());
  return b;
}

Status NoteBody::check(const record::RecordHeader&) const {
  if (check_error.empty()) return {};
  return Error(check_error);
}

RecordWorld::RecordWorld() {
  keys.add_symmetric(kMeta, 0x42);
  trust.trust(kDevice, signer.verifying_key());
}

void RecordWorld::announce(const record::SealedRecord& r) {
  trust.announce(kDevice, {r.kind, r.scope, r.seq, r.base, r.part_count, r.hash, r.bytes, 1});
}

}  // namespace brimlo::testing
