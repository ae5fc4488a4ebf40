// The trash and trash-settings body decoders and their checks on arbitrary
// bytes; the first byte chooses the body. Nothing may crash, hang or allocate
// beyond what the input can hold; a body that decodes encodes to bytes that
// decode to the same body, and a base that validates applies to a fresh trash.
#include <cstdint>
#include <cstdlib>

#include "core/trash3/settings.h"
#include "core/trash3/state.h"

namespace {

template <typename B>
const B* roundtrip(std::span<const uint8_t> in, B& out) {
  brimlo::compact::Reader r(in);
  auto body = B::decode(r);
  if (!body.ok()) return nullptr;
  brimlo::compact::Writer w;
  body->encode(w);
  brimlo::compact::Reader again(w.view());
  auto back = B::decode(again);
  if (!back.ok() || !(*back == *body)) std::abort();
  out = std::move(body).value();
  return &out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo::trash3;
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    TrashBody body;
    if (!roundtrip(in, body)) return 0;
    if (body.validate().ok() && body.is_base()) {
      DeviceTrash trash;
      trash.device = body.device;
      if (!trash.apply(body, Hash32{}).ok()) std::abort();
    }
  } else {
    SettingsBody body;
    if (roundtrip(in, body)) (void)body.validate();
  }
  return 0;
}
