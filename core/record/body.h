// Record bodies: the interface every body type implements, the header of an
// accepted record, and the bounded decoding of a record's joined payloads.
//
// A body type `B` derives from `RecordBody` and provides
//   void encode(compact::Writer&) const;
//   static Result<B> decode(compact::Reader&);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/record/compact.h"
#include "core/record/envelope.h"
#include "core/record/kinds.h"

namespace brimlo::record {

// At most 4 GiB of decompressed body; at most one byte beyond it is ever produced.
inline constexpr uint64_t kMaxDecodedBody = 4'294'967'296;

// What a chained body builds on: its base seq and the record hash of the record before it.
struct ChainLink {
  uint64_t base = 0;
  crypto::Hash32 previous{};
};

// The header of an accepted record, as the body's own check sees it.
struct RecordHeader {
  std::optional<uint32_t> epoch;  // from the names
  KeyId key;
  Id16 vault{};
  Id16 scope{};
  Id16 device{};  // the writer
  uint64_t seq = 0;
  crypto::Hash32 hash{};  // the record hash
  uint64_t bytes = 0;     // total stored length of its parts
  uint16_t part_count = 0;
  std::optional<Id16> recipient;  // from the names
  Kind kind = Kind::Manifest;
};

class RecordBody {
 public:
  virtual ~RecordBody() = default;
  // The body's own consistency with its envelope and name; the error's text
  // becomes the refusal's.
  virtual Status check(const RecordHeader& header) const = 0;
  // The bytes left after the body's fields; a body type may read optional
  // trailing fields from them, the default refuses any.
  virtual Status take_tail(compact::Reader& rest) {
    if (rest.done()) return {};
    return Error(fmt::format("{} bytes after the body", rest.remaining()), ErrorKind::InvalidData);
  }
  // The writer's public key, for a body that carries it (device records).
  virtual std::optional<std::vector<uint8_t>> carried_signing_key() const { return std::nullopt; }
  // For a body that builds on earlier records of its stream.
  virtual std::optional<ChainLink> chain_link() const { return std::nullopt; }
};

template <typename B>
struct Record {
  B body;
  RecordHeader header;
};

// Decompresses zstd data as a stream, growing the output only as it is
// produced: a small record cannot make us reserve gigabytes. More than `cap`
// bytes of output fail with "body larger than a record may be".
Result<std::vector<uint8_t>> decompress_limited(std::span<const uint8_t> compressed, uint64_t cap);

// The body of a record from its joined payloads, or BadBody with a text.
template <typename B>
JunkOr<B> decode_body_limited(std::span<const uint8_t> joined, uint64_t cap = kMaxDecodedBody) {
  auto raw = decompress_limited(joined, cap);
  if (!raw.ok()) return Junk(Junk::Reason::BadBody, raw.error().message());
  compact::Reader r(*raw);
  auto body = B::decode(r);
  if (!body.ok()) return Junk(Junk::Reason::BadBody, body.error().full());
  auto tail = body->take_tail(r);
  if (!tail.ok()) return Junk(Junk::Reason::BadBody, tail.error().full());
  return std::move(body).value();
}

}  // namespace brimlo::record
