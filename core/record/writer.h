// The record writer: compresses a body, splits it into parts, pads each part
// to a size class, seals it with the key its key id names, signs it and names
// it by its stream. It holds no key material of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/record/compact.h"
#include "core/record/keys.h"
#include "core/record/kinds.h"
#include "core/record/signer.h"

namespace brimlo::record {

// The parts ready to put on storages, and what a ledger announcement records.
struct SealedRecord {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> parts;  // name, encoded bytes
  crypto::Hash32 hash{};  // the record hash
  Id16 scope{};
  uint64_t seq = 0;
  uint64_t base = 0;   // equal to `seq` for a record that stands alone
  uint64_t bytes = 0;  // sum of the encoded lengths of all parts
  uint16_t part_count = 0;
  Kind kind = Kind::Manifest;
};

class RecordWriter {
 public:
  RecordWriter(const RecordSigner& signer, const RecordKeys& keys, const Id16& vault)
      : signer_(signer), keys_(keys), vault_(vault) {}
  // The writer borrows its signer and keys: temporaries would not outlive it.
  RecordWriter(const RecordSigner&&, const RecordKeys&, const Id16&) = delete;
  RecordWriter(const RecordSigner&, const RecordKeys&&, const Id16&) = delete;

  // Encodes the body compactly, compresses it with zstd level 3 as one frame
  // and seals it.
  template <typename B>
  Result<SealedRecord> seal(const StreamRef& stream, uint64_t seq, uint64_t base, const KeyId& key,
                            const B& body) const {
    compact::Writer w;
    body.encode(w);
    auto compressed = BRIMLO_TRY(compress(w.view()));
    return seal_compressed(stream, seq, base, key, compressed);
  }

  // The device whose streams this writer seals.
  Id16 device() const { return signer_.device(); }

  // For writers that compress in their own way.
  Result<SealedRecord> seal_compressed(const StreamRef& stream, uint64_t seq, uint64_t base, const KeyId& key,
                                       std::span<const uint8_t> compressed) const;

  static Result<std::vector<uint8_t>> compress(std::span<const uint8_t> encoded);

 private:
  const RecordSigner& signer_;
  const RecordKeys& keys_;
  Id16 vault_;
};

}  // namespace brimlo::record
