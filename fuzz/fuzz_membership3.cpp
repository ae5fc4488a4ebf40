// The membership record bodies on arbitrary bytes. The first byte picks the
// body type; a body that decodes (its tail included) must encode to bytes that
// decode to the same encoding again, and its own check must not fail loudly.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/membership3/devices.h"
#include "core/membership3/epochs.h"
#include "core/membership3/folders.h"
#include "core/membership3/grants.h"
#include "core/membership3/requests.h"
#include "core/membership3/strongrooms.h"

namespace {

using namespace brimlo;

template <typename B>
std::vector<uint8_t> encoded(const B& body) {
  compact::Writer w;
  body.encode(w);
  return w.take();
}

template <typename B>
void run(std::span<const uint8_t> data) {
  compact::Reader r(data);
  auto body = B::decode(r);
  if (!body.ok() || !body->take_tail(r).ok()) return;
  (void)body->check(record::RecordHeader{});
  const auto once = encoded(*body);
  compact::Reader again(once);
  auto back = B::decode(again);
  if (!back.ok() || !back->take_tail(again).ok() || !again.done()) std::abort();
  if (encoded(*back) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0: run<membership3::DeviceRecord>(rest); break;
    case 1: run<membership3::FolderEpochRecord>(rest); break;
    case 2: run<membership3::RevocationRecord>(rest); break;
    case 3: run<membership3::VaultEpochRecord>(rest); break;
    case 4: run<membership3::GrantRecord>(rest); break;
    case 5: run<membership3::VaultGrantRecord>(rest); break;
    case 6: run<membership3::FolderRecord>(rest); break;
    case 7: run<membership3::StrongroomRecord>(rest); break;
    case 8: run<membership3::RequestRecord>(rest); break;
  }
  return 0;
}
