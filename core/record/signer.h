// The signing side of a record writer: whoever signs holds the key, the writer
// holds none. `DeviceSigner` signs with a device's hybrid signing key.
#pragma once

#include <cstdint>
#include <span>
#include <memory>
#include <vector>

#include "core/record/kinds.h"
#include "core/signing.h"

namespace brimlo::record {

class RecordSigner {
 public:
  virtual ~RecordSigner() = default;
  // The signer's device id: a device seals records only into its own streams.
  virtual Id16 device() const = 0;
  // The 3373-byte hybrid signature of the message.
  virtual std::vector<uint8_t> sign(std::span<const uint8_t> message) const = 0;
};

class DeviceSigner : public RecordSigner {
 public:
  DeviceSigner(std::shared_ptr<const crypto::SigningKey> key, const Id16& device)
      : key_(std::move(key)), device_(device) {}
  Id16 device() const override { return device_; }
  std::vector<uint8_t> sign(std::span<const uint8_t> message) const override { return key_->sign(message); }

 private:
  std::shared_ptr<const crypto::SigningKey> key_;
  Id16 device_;
};

// A device id is the first 16 bytes of the BLAKE3 hash of its verifying key's bytes.
Id16 device_id_of(std::span<const uint8_t> verifying_key);

}  // namespace brimlo::record
