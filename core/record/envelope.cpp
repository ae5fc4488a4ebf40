#include "core/record/envelope.h"

#include <array>

#include "core/labels.h"
#include "core/record/compact.h"
#include "core/record/pad.h"

namespace brimlo::record {
namespace {

using R = Junk::Reason;

struct JunkInfo {
  std::string_view variant;
  std::string_view display;  // "{}" is the payload
};

constexpr std::array<JunkInfo, 20> kJunk{{
    {"BadMagic", "not a signed record"},
    {"Malformed", "the envelope does not parse ({})"},
    {"WrongFormat", "storage format {}, not 3"},
    {"UnknownKind", "unknown kind {}"},
    {"WrongVault", "it belongs to another vault"},
    {"NameMismatch", "its name and its envelope disagree on the {}"},
    {"KeyIdTooLong", "its key_id is longer than 64 bytes"},
    {"BadKeyId", "its key_id is not one Brimlo writes"},
    {"KeyNotForKind", "its key_id does not belong to its kind"},
    {"PartOutOfRange", "its part number is out of range"},
    {"TooManyParts", "it claims more than 1024 parts"},
    {"OversizePart", "a part is larger than 32 MiB"},
    {"BadBodyLength", "its body length {} is not a size class"},
    {"PartsDisagree", "its parts do not belong together"},
    {"BadSignature", "its signature does not verify"},
    {"UnknownSigner", "its writer is not a trusted device"},
    {"NotAllowed", "its writer may not write it"},
    {"KeyNotHeld", "the key it names is not held here"},
    {"BodyDoesNotOpen", "its body does not open"},
    {"BadBody", "its body is invalid ({})"},
}};

bool carries_number(R r) { return r == R::WrongFormat || r == R::UnknownKind || r == R::BadBodyLength; }
bool carries_text(R r) { return r == R::Malformed || r == R::NameMismatch || r == R::BadBody; }

std::string payload(const Junk& j) {
  if (carries_number(j.reason)) return std::to_string(j.number);
  return j.text;
}

template <typename T>
std::array<uint8_t, sizeof(T)> le(T v) {
  std::array<uint8_t, sizeof(T)> b;
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  return b;
}

// The fields after the magic; a decoder failure is Malformed with its text.
Result<SignedRecord> read_fields(compact::Reader& r) {
  SignedRecord p;
  p.format = BRIMLO_TRY(r.u16());
  p.kind = BRIMLO_TRY(r.u8());
  p.vault = BRIMLO_TRY(r.array<16>());
  p.scope = BRIMLO_TRY(r.array<16>());
  p.device = BRIMLO_TRY(r.array<16>());
  p.seq = BRIMLO_TRY(r.u64());
  p.part = BRIMLO_TRY(r.u16());
  p.parts = BRIMLO_TRY(r.u16());
  p.key_id = BRIMLO_TRY(r.text());
  p.hash = BRIMLO_TRY(r.array<32>());
  p.alg = BRIMLO_TRY(r.u8());
  p.signature = BRIMLO_TRY(r.bytes());
  p.body = BRIMLO_TRY(r.bytes());
  return p;
}

}  // namespace

std::string Junk::display() const {
  auto d = kJunk[static_cast<size_t>(reason)].display;
  if (carries_number(reason) || carries_text(reason)) return fmt::format(fmt::runtime(d), payload(*this));
  return std::string(d);
}

std::string Junk::debug() const {
  auto v = kJunk[static_cast<size_t>(reason)].variant;
  if (carries_number(reason) || carries_text(reason)) return fmt::format("{}({})", v, payload(*this));
  return std::string(v);
}

std::vector<uint8_t> SignedRecord::encode() const {
  compact::Writer w;
  w.raw(crypto::as_bytes(kMagic));
  w.u16(format);
  w.u8(kind);
  w.raw(vault);
  w.raw(scope);
  w.raw(device);
  w.u64(seq);
  w.u16(part);
  w.u16(parts);
  w.text(key_id);
  w.raw(hash);
  w.u8(alg);
  w.bytes(signature);
  w.bytes(body);
  return w.take();
}

JunkOr<SignedRecord> SignedRecord::decode(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxPart) return Junk(R::OversizePart);
  if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
    return Junk(R::BadMagic);
  // Every length is checked against what remains, so no field can claim more
  // than the (already bounded) input before it is allocated.
  compact::Reader r(bytes.subspan(kMagic.size()));
  auto fields = read_fields(r);
  if (!fields.ok()) return Junk(R::Malformed, fields.error().full());
  if (!r.done()) return Junk(R::Malformed, fmt::format("{} bytes after the envelope", r.remaining()));
  SignedRecord p = std::move(fields).value();
  if (p.format != kFormat) return Junk(R::WrongFormat, p.format);
  auto kind = kind_from_u8(p.kind);
  if (!kind) return Junk(R::UnknownKind, p.kind);
  if (p.key_id.size() > kMaxKeyIdBytes) return Junk(R::KeyIdTooLong);
  auto key = KeyId::parse(p.key_id);
  if (!key) return Junk(R::BadKeyId);
  if (!key_fits(*kind, *key, p.scope, p.seq)) return Junk(R::KeyNotForKind);
  if (p.parts == 0 || p.parts > kMaxParts) return Junk(R::TooManyParts);
  if (p.part >= p.parts) return Junk(R::PartOutOfRange);
  if (p.alg != kAlgHybrid || p.signature.size() != kSignatureBytes) return Junk(R::BadSignature);
  if (p.body.size() > kMaxBody) return Junk(R::OversizePart);
  if (!is_size_class(p.body.size())) return Junk(R::BadBodyLength, p.body.size());
  return p;
}

std::vector<uint8_t> signed_message(Kind kind, const Id16& vault, const Id16& scope, const Id16& device,
                                    uint64_t seq, uint16_t part, uint16_t parts, std::string_view key_id,
                                    const crypto::Hash32& hash) {
  const uint8_t k = static_cast<uint8_t>(kind);
  auto s = le(seq);
  auto pt = le(part);
  auto ps = le(parts);
  return crypto::aad_for_format(kFormat, labels::kRecordSignature,
                                {std::span<const uint8_t>(&k, 1), vault, scope, device, s, pt, ps,
                                 crypto::as_bytes(key_id), hash});
}

std::vector<uint8_t> body_aad(Kind kind, const Id16& vault, const Id16& scope, const Id16& device, uint64_t seq,
                              uint16_t part, uint16_t parts, std::string_view key_id) {
  auto s = le(seq);
  auto pt = le(part);
  auto ps = le(parts);
  return crypto::aad_for_format(kFormat, kind_name(kind), {vault, scope, device, s, pt, ps, crypto::as_bytes(key_id)});
}

std::vector<uint8_t> SignedRecord::message() const {
  return signed_message(static_cast<Kind>(kind), vault, scope, device, seq, part, parts, key_id, hash);
}

JunkOr<std::monostate> SignedRecord::verify_signature(const crypto::VerifyingKey& key) const {
  // A legacy Ed25519-only key never verifies a record part.
  if (!key.has_ml_dsa() || alg != kAlgHybrid) return Junk(R::BadSignature);
  if (!key.verify(crypto::kAlgHybrid, message(), signature).ok()) return Junk(R::BadSignature);
  return std::monostate{};
}

JunkOr<std::vector<uint8_t>> SignedRecord::open_part(const RecordKeys& keys) const {
  auto k = kind_from_u8(kind);
  if (!k) return Junk(R::UnknownKind, kind);
  auto key = KeyId::parse(key_id);
  if (!key) return Junk(R::BadKeyId);
  if (body.empty()) return Junk(R::BodyDoesNotOpen);
  auto aad = body_aad(*k, vault, scope, device, seq, part, parts, key_id);
  // The payload is cut out of the plaintext in place: a part may hold 32 MiB.
  auto take = [](std::vector<uint8_t> plain) -> JunkOr<std::vector<uint8_t>> {
    auto payload = unframe(plain);
    if (!payload) return Junk(R::BodyDoesNotOpen);
    size_t n = payload->size();
    plain.erase(plain.begin(), plain.begin() + kFrameLength);
    plain.resize(n);
    return plain;
  };
  std::optional<crypto::SecretKey> secret;
  std::span<const uint8_t> sealed = body;
  if (key->type == KeyId::Type::Kem) {
    if (body.size() < kKemCiphertextBytes) return Junk(R::BodyDoesNotOpen);
    auto shared = keys.kem_decapsulate(key->id, sealed.first(kKemCiphertextBytes));
    if (!shared.ok()) return Junk(R::BodyDoesNotOpen);
    if (!shared.value()) return Junk(R::KeyNotHeld);
    secret = std::move(*shared.value());
    sealed = sealed.subspan(kKemCiphertextBytes);
  } else if (key->type == KeyId::Type::None) {
    return take(body);  // a plain body is its framed plaintext
  } else {
    secret = keys.symmetric(*key);
    if (!secret) return Junk(R::KeyNotHeld);
  }
  auto plain = crypto::decrypt(secret->bytes(), aad, sealed);
  if (!plain.ok()) return Junk(R::BodyDoesNotOpen);
  return take(std::move(plain).value());
}

crypto::Hash32 record_hash(std::span<const crypto::Hash32> part_hashes) {
  if (part_hashes.size() == 1) return part_hashes[0];
  crypto::Hasher h;
  for (const auto& p : part_hashes) h.update(p);
  return h.finalize();
}

crypto::Hash32 record_hash(std::span<const SignedRecord> parts) {
  std::vector<crypto::Hash32> hashes;
  hashes.reserve(parts.size());
  for (const auto& p : parts) hashes.push_back(p.hash);
  return record_hash(hashes);
}

}  // namespace brimlo::record
