// The block-map body decoder and its limits on arbitrary bytes. Nothing may
// crash, hang or allocate beyond what the input can hold; a body that decodes
// encodes to bytes that decode to the same body.
#include <cstdint>
#include <cstdlib>

#include "core/blockmap/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo;
  compact::Reader r(std::span<const uint8_t>(data, size));
  auto body = blockmap::BlockMap::decode(r);
  if (!body.ok()) return 0;
  (void)body->check_limits(1);
  compact::Writer w;
  body->encode(w);
  compact::Reader again(w.view());
  auto back = blockmap::BlockMap::decode(again);
  if (!back.ok() || !(*back == *body) || !again.done()) std::abort();
  return 0;
}
