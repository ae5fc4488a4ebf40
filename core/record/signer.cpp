#include "core/record/signer.h"

#include <algorithm>

#include "core/crypto.h"

namespace brimlo::record {

Id16 device_id_of(std::span<const uint8_t> verifying_key) {
  auto h = crypto::blake3(verifying_key);
  Id16 id;
  std::copy(h.begin(), h.begin() + id.size(), id.begin());
  return id;
}

}  // namespace brimlo::record
