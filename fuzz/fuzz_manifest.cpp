// The manifest body decoder and its checks on arbitrary bytes. Nothing may
// crash, hang or allocate beyond what the input can hold; a body that decodes
// encodes to bytes that decode to the same body, and a base that validates
// applies to a fresh view.
#include <cstdint>
#include <cstdlib>

#include "core/manifest3/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo;
  using namespace brimlo::manifest3;
  std::span<const uint8_t> in(data, size);
  compact::Reader r(in);
  auto body = ManifestBody::decode(r);
  if (!body.ok()) return 0;
  compact::Writer w;
  body->encode(w);
  compact::Reader again(w.view());
  auto back = ManifestBody::decode(again);
  if (!back.ok() || !(*back == *body)) std::abort();
  (void)body->removed_paths();
  if (body->validate().ok() && body->is_base()) {
    WriterView view;
    view.device = body->device;
    auto applied = view.apply(*body, Hash32{});
    if (!applied.ok()) std::abort();
  }
  return 0;
}
