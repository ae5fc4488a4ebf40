// Encoded ledger views on arbitrary bytes, as checkpoints and the view cache
// bring them in. A view that decodes encodes to bytes that decode to the same
// view and encode the same again; the queries run over whatever indexes the
// records hold.
#include <cstdint>
#include <cstdlib>

#include "core/ledger3/view.h"
#include "core/record/compact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo;
  compact::Reader r(std::span<const uint8_t>(data, size));
  auto v = ledger3::LedgerView::decode(r);
  if (!v.ok()) return 0;
  const auto bytes = v->to_compact();
  compact::Reader again(bytes);
  auto w = ledger3::LedgerView::decode(again);
  if (!w.ok() || !again.done() || !(*w == *v) || w->to_compact() != bytes) std::abort();
  for (const auto& [id, rec] : v->packs) {
    (void)v->holders(id);
    (void)v->copies(id);
    (void)v->pack_folder(id);
    (void)v->pack_writer(id);
    const auto& names = v->tables.storages();
    for (size_t i = 0; i < names.size() && i < 4; ++i) (void)v->dropped_from(id, names[i]);
  }
  return 0;
}
