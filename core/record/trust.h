// Who may write which record: the acceptor asks, the owners of membership and
// ledgers answer.
#pragma once

#include <cstdint>
#include <optional>

#include "core/record/announcement.h"
#include "core/record/kinds.h"
#include "core/signing.h"

namespace brimlo::record {

class RecordTrust {
 public:
  virtual ~RecordTrust() = default;
  // The writer's verifying key, or none when it is not a trusted device for this stream.
  virtual std::optional<crypto::VerifyingKey> signer_key(const Id16& device, Kind kind,
                                                         const Id16& scope) const = 0;
  virtual bool may_write(const Id16& device, Kind kind, const Id16& scope, const KeyId& key) const = 0;
  // Whether this record number may be accepted from this writer (for example
  // not after the writer was cut off); epoch and recipient come from the names.
  virtual bool seq_allowed(const Id16& device, Kind kind, const Id16& scope, uint64_t seq,
                           std::optional<uint32_t> epoch, const std::optional<Id16>& recipient) const = 0;
  // The ledger's announcement of that record, or none while it is not known.
  virtual std::optional<Announcement> announcement(const Id16& device, Kind kind, const Id16& scope,
                                                   uint64_t seq) const = 0;
};

}  // namespace brimlo::record
