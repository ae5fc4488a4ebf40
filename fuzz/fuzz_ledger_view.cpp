// The readers of the older ledger's JSON on arbitrary text: the view (as the
// cache and checkpoints carry it), batch bodies and batch files. Nothing may
// crash; a view that decodes encodes to text that decodes to the same view.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ledger/checkpoint.h"
#include "core/ledger/view_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo::ledger;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)Batch::parse(text);
  (void)SignedBatch::parse(text);
  auto view = parse_view(text);
  if (!view.ok()) return 0;
  auto back = parse_view(encode_view(*view));
  if (!back.ok() || !(*back == *view)) std::abort();
  return 0;
}
