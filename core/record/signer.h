// The signing side of a record writer: whoever signs holds the key, the writer
// holds none.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/record/kinds.h"

namespace brimlo::record {

class RecordSigner {
 public:
  virtual ~RecordSigner() = default;
  // The signer's device id: a device seals records only into its own streams.
  virtual Id16 device() const = 0;
  // The 3373-byte hybrid signature of the message.
  virtual std::vector<uint8_t> sign(std::span<const uint8_t> message) const = 0;
};

}  // namespace brimlo::record
