// Checkpoint bodies on arbitrary bytes, as other devices' checkpoints bring
// them in: a body that decodes encodes to bytes that decode to the same body,
// and its view answers restriction and merging without fault.
#include <cstdint>
#include <cstdlib>

#include "core/ledger3/checkpoint.h"
#include "core/record/compact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo;
  compact::Reader r(std::span<const uint8_t>(data, size));
  auto cp = ledger3::Checkpoint::decode(r);
  if (!cp.ok()) return 0;
  compact::Writer w;
  cp->encode(w);
  compact::Reader again(w.view());
  auto back = ledger3::Checkpoint::decode(again);
  if (!back.ok() || !again.done() || back->device != cp->device || back->seq != cp->seq || back->hash != cp->hash ||
      back->time_utc != cp->time_utc || !(back->view == cp->view))
    std::abort();
  const ledger3::LedgerView own = cp->view.restricted_to(cp->device);
  if (!(own.restricted_to(cp->device) == own)) std::abort();
  ledger3::LedgerView merged;
  merged.merge(own);
  merged.merge(cp->view);
  return 0;
}
