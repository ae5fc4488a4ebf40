// Ledger batch bodies and pending files on arbitrary bytes. The first byte
// picks the decoder: even, a batch body, whose events are then decoded one by
// one and, when it decoded, re-encoded to the same batch; odd, a pending file.
#include <cstdint>
#include <cstdlib>

#include "core/ledger3/events.h"
#include "core/ledger3/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo::ledger3;
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto b = Batch::from_compact(in);
    if (!b.ok()) return 0;
    DecodedBatch d = b->decoded();
    if (d.events.size() + d.unknown + d.malformed != b->events.size()) std::abort();
    for (const auto& [index, event] : d.events)
      if (event.to_raw().decode().event != event) std::abort();
    auto again = Batch::from_compact(*b->to_compact());
    if (!again.ok() || *again != *b) std::abort();
  } else {
    auto p = PendingBatch::decode(in);
    if (p.ok() && PendingBatch::decode(p->encode())->record != p->record) std::abort();
  }
  return 0;
}
