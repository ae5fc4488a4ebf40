// Checkpoints of a device's ledger and the storage keys of ledger objects.
//
// A checkpoint is the view one device's own ledger gives up to one of its
// batches, with that batch's record hash, sealed and signed by the device as
// a record of one or more parts. A reader that adopts it as the base of the
// device's ledger needs only the batches after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ledger3/view.h"
#include "core/record/accept.h"
#include "core/record/envelope.h"
#include "core/record/kinds.h"
#include "core/signing.h"

namespace brimlo::ledger3 {

struct Checkpoint {
  Id16 device{};
  uint64_t seq = 0;
  Hash32 hash{};  // record hash of the device's batch at `seq`
  int64_t time_utc = 0;
  LedgerView view;  // what the device's ledger contributes up to `seq`

  void encode(compact::Writer& w) const;
  // Reads one body and leaves the reader after it.
  static Result<Checkpoint> decode(compact::Reader& r);

  Result<std::vector<record::SignedRecord>> seal(const Id16& vault, const crypto::SecretKey& key,
                                                 const std::string& key_id, const crypto::SigningKey& signer) const;
  // Parts already checked (the local store's).
  static Result<Checkpoint> open(std::span<const record::SignedRecord> parts, const crypto::SecretKey& key);

  struct Accepted;
  // Parts fetched from storages or peers: every check, the signature by the
  // ledger's own device included.
  static Result<Accepted> accept(std::span<const record::NamedPart> parts, const Id16& vault,
                                 const record::RecordTrust& trust, const crypto::SecretKey& key);
};

struct Checkpoint::Accepted {
  Checkpoint checkpoint;
  std::vector<record::SignedRecord> parts;  // in part order
};

namespace checkpoint {

// "ledger/<device hex>/<seq:016>-0000.rec"
std::string batch_key(const record::Id16& device, uint64_t seq);
// "ledger/<device hex>/checkpoint-<seq:016>-<part:04>.rec"
std::string checkpoint_key(const record::Id16& device, uint64_t seq, uint16_t part);

}  // namespace checkpoint

}  // namespace brimlo::ledger3
