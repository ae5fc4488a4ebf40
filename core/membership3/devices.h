// Device records: every device publishes one self-signed record in its own
// stream "vault/devices/<device>/" with its name, its hybrid signing key (by
// which all its other records are verified), its key-encapsulation key (to
// which grants are sealed) and optionally facts about the machine. The device
// registry is these records read back, one per device, the newest by stamp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/membership3.h"
#include "core/membership3/epochs.h"
#include "core/membership3/store.h"
#include "core/record/body.h"
#include "core/record/trust.h"
#include "core/signing.h"

namespace brimlo::membership3 {

inline constexpr size_t kMaxDeviceName = 128;
inline constexpr size_t kMaxDetailText = 256;

// A device's id: the first 16 bytes of the BLAKE3 hash of its public signing
// key's bytes. The same rule names a device everywhere.
Id16 device_id(const crypto::VerifyingKey& key);

struct DeviceDetails {
  std::string os;
  std::string os_version;
  std::string model;
  std::string arch;
  std::string app_version;
  std::string platform;
  int64_t updated_utc = 0;
  std::optional<int64_t> last_sync_utc;

  void encode(compact::Writer& w) const;
  static Result<DeviceDetails> decode(compact::Reader& r);
  // "a device detail longer than 256 bytes"
  Status check() const;
  // Cuts each text to the limit on a character boundary, as writers do before publishing.
  void shorten();
  friend bool operator==(const DeviceDetails&, const DeviceDetails&) = default;
};

struct DeviceRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Device;
  Id16 device{};
  std::string name;
  std::vector<uint8_t> signing_key;  // hybrid, 1984 bytes
  std::vector<uint8_t> kem_public;   // 1216 bytes
  Stamp stamp;
  std::optional<DeviceDetails> details;

  void encode(compact::Writer& w) const;
  static Result<DeviceRecord> decode(compact::Reader& r);
  Status check(const record::RecordHeader& header) const override;
  // Device records carry the key that verifies them.
  std::optional<std::vector<uint8_t>> carried_signing_key() const override { return signing_key; }
};

// The trust of device records only: the record's own key verifies it.
class SelfSigned final : public record::RecordTrust {
 public:
  std::optional<crypto::VerifyingKey> signer_key(const Id16&, record::Kind, const Id16&) const override {
    return std::nullopt;
  }
  bool may_write(const Id16&, record::Kind kind, const Id16&, const record::KeyId&) const override {
    return kind == record::Kind::Device;
  }
  bool seq_allowed(const Id16&, record::Kind, const Id16&, uint64_t, std::optional<uint32_t>,
                   const std::optional<Id16>&) const override {
    return true;
  }
  std::optional<record::Announcement> announcement(const Id16&, record::Kind, const Id16&,
                                                   uint64_t) const override {
    return std::nullopt;
  }
};

class DeviceRegistry {
 public:
  // Device id to its newest record and the registry epoch it was sealed under
  // (0 for entries taken from a grant's directory).
  std::map<Id16, std::pair<DeviceRecord, uint32_t>> devices;
  // The stream cut-offs a revocation fixed, by revoked device; filled by the session.
  std::map<Id16, std::vector<StreamCut>> cuts;

  // Every device record on the storages, the newest per device: the greater
  // stamp, then the greater registry epoch, then the one read first.
  static Result<DeviceRegistry> read(StorageList storages, const Id16& vault, const record::RecordKeys& keys,
                                     RecordsRefused& tally);
  // Replaces any entry of the record's device.
  void insert(DeviceRecord record, uint32_t epoch);
};

}  // namespace brimlo::membership3
