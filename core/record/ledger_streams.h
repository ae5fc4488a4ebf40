// What stream readers ask of the merged ledger view: which record streams were
// announced up to which seq and from which base, and which devices and streams
// the ledger found forked. The ledger view answers; readers only ask.
#pragma once

#include <cstdint>
#include <vector>

#include "core/record/kinds.h"

namespace brimlo::record {

struct AnnouncedStream {
  Id16 scope{};
  Id16 device{};
  uint64_t newest = 0;     // the highest announced seq
  uint64_t base = 0;       // seq of the newest announced record that is its own base; 0 when none
  bool conflicts = false;  // some seq of the stream was announced twice with different content
};

class LedgerStreams {
 public:
  virtual ~LedgerStreams() = default;
  // The announced streams of `kind`, in (scope, device) order.
  virtual std::vector<AnnouncedStream> streams(Kind kind) const = 0;
  // Whether the device's ledger is held as forked.
  virtual bool forked_device(const Id16& device) const = 0;
};

}  // namespace brimlo::record
