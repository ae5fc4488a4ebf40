// The decoders of the small shared records and their checks on arbitrary
// bytes; the first byte chooses the body. Nothing may crash, hang or allocate
// beyond what the input can hold.
#include <cstdint>

#include "core/records3.h"

namespace {

template <typename B>
void run(std::span<const uint8_t> in) {
  brimlo::compact::Reader r(in);
  auto body = B::decode(r);
  if (!body.ok()) return;
  brimlo::record::RecordHeader h;
  h.device = body->device;
  h.seq = body->seq;
  (void)body->check(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo::records3;
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: run<PlacementBody>(in); break;
    case 1: run<PolicyBody>(in); break;
    case 2: run<StorageNamesBody>(in); break;
    case 3: run<AccessBody>(in); break;
    case 4: run<NotesBody>(in); break;
    default: run<ThumbsBody>(in); break;
  }
  return 0;
}
