// The signed record envelope: one stored part of a record is the magic
// "BSR3", a compact header naming its stream, number and key, a hybrid
// signature over the header and the body's hash, and the sealed, padded body.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/record/either.h"
#include "core/record/keys.h"
#include "core/record/kinds.h"
#include "core/signing.h"

namespace brimlo::record {

inline constexpr std::string_view kMagic = "BSR3";
inline constexpr uint16_t kFormat = 3;
inline constexpr uint8_t kAlgHybrid = 1;
inline constexpr size_t kSignatureBytes = crypto::kHybridSignatureBytes;  // 3373

// Why a part (or a record) is refused. The order is the variant number.
struct Junk {
  enum class Reason : uint8_t {
    BadMagic,
    Malformed,
    WrongFormat,
    UnknownKind,
    WrongVault,
    NameMismatch,
    KeyIdTooLong,
    BadKeyId,
    KeyNotForKind,
    PartOutOfRange,
    TooManyParts,
    OversizePart,
    BadBodyLength,
    PartsDisagree,
    BadSignature,
    UnknownSigner,
    NotAllowed,
    KeyNotHeld,
    BodyDoesNotOpen,
    BadBody,
  };
  Reason reason = Reason::BadMagic;
  std::string text;     // Malformed, NameMismatch (the field), BadBody
  uint64_t number = 0;  // WrongFormat, UnknownKind, BadBodyLength

  Junk(Reason r) : reason(r) {}  // NOLINT: implicit by design
  Junk(Reason r, std::string t) : reason(r), text(std::move(t)) {}
  Junk(Reason r, uint64_t n) : reason(r), number(n) {}

  // What reports show.
  std::string display() const;
  // The variant name, with its payload in parentheses where it has one.
  std::string debug() const;
  Error to_error() const { return Error(display(), ErrorKind::InvalidData); }
  friend bool operator==(const Junk&, const Junk&) = default;
};

template <typename T>
using JunkOr = Either<T, Junk>;

// One stored part of a signed record.
struct SignedRecord {
  uint16_t format = kFormat;
  uint8_t kind = 0;
  Id16 vault{};
  Id16 scope{};
  Id16 device{};
  uint64_t seq = 0;
  uint16_t part = 0;
  uint16_t parts = 1;
  std::string key_id;
  crypto::Hash32 hash{};  // BLAKE3 of `body`
  uint8_t alg = kAlgHybrid;
  std::vector<uint8_t> signature;
  std::vector<uint8_t> body;

  std::vector<uint8_t> encode() const;
  // The checked part; checks nothing of the signature, hash, vault or writer.
  static JunkOr<SignedRecord> decode(std::span<const uint8_t> bytes);
  // The part's signed message.
  std::vector<uint8_t> message() const;
  // Success, or BadSignature. The caller has checked that `hash` is BLAKE3 of `body`.
  JunkOr<std::monostate> verify_signature(const crypto::VerifyingKey& key) const;
  // The part's payload: the framed plaintext without its length and fill.
  JunkOr<std::vector<uint8_t>> open_part(const RecordKeys& keys) const;
};

// What the writer signs: kind, vault, scope, device, seq, part, parts, key id text and hash.
std::vector<uint8_t> signed_message(Kind kind, const Id16& vault, const Id16& scope, const Id16& device,
                                    uint64_t seq, uint16_t part, uint16_t parts, std::string_view key_id,
                                    const crypto::Hash32& hash);
// The associated data of a part's sealed body.
std::vector<uint8_t> body_aad(Kind kind, const Id16& vault, const Id16& scope, const Id16& device, uint64_t seq,
                              uint16_t part, uint16_t parts, std::string_view key_id);
// The record hash: the only part's hash, or BLAKE3 of the parts' hashes in order.
crypto::Hash32 record_hash(std::span<const crypto::Hash32> part_hashes);
crypto::Hash32 record_hash(std::span<const SignedRecord> parts);

}  // namespace brimlo::record
