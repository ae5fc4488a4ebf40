// A test vault for the membership records: devices with real hybrid signing
// and KEM keys, vault keys of epochs 0 to n, and the records they publish
// (device records, the vault epoch chain, vault and folder grants) written
// through the membership writer onto the storages a test gives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/kem.h"
#include "core/membership3/devices.h"
#include "core/membership3/epochs.h"
#include "core/membership3/grants.h"
#include "core/membership3/keys.h"
#include "core/membership3/store_writer.h"
#include "tests/support/record_fakes.h"

namespace brimlo::testing {

// A record body of bytes for store tests, in a per-device stream (request
// kind); `extra` bytes follow it on the wire and are left unread.
struct BlobBody : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Request;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> extra;

  void encode(compact::Writer& w) const {
    w.bytes(bytes);
    w.raw(extra);
  }
  static Result<BlobBody> decode(compact::Reader& r) {
    BlobBody b;
    b.bytes = BRIMLO_TRY(r.bytes());
    return b;
  }
  Status check(const record::RecordHeader&) const override { return {}; }
};
BlobBody blob(std::string_view text);

// One writer's request records, sealed under a registry key, and the keys and
// trust that read them back.
struct BlobWorld {
  static inline const record::Id16 kVault = [] {
    record::Id16 id;
    id.fill(0xab);
    return id;
  }();
  static inline const record::Id16 kWriter = [] {
    record::Id16 id;
    id.fill(0x21);
    return id;
  }();
  static constexpr uint8_t kSeed = 9;

  FakeKeys keys;
  FakeTrust trust;
  record::StreamRef stream{record::Kind::Request, [] {
                             record::Id16 id;
                             id.fill(0x31);
                             return id;
                           }(),
                           kWriter, {}, {}};

  BlobWorld();
  membership3::Writer writer(std::vector<Storage*> storages) const;
  // Writes through a writer without local stores; the number written.
  uint64_t write(std::vector<Storage*> storages, const BlobBody& body, std::optional<uint64_t> seq = {}) const;
  Result<std::vector<record::Record<BlobBody>>> read(std::vector<Storage*> storages,
                                                     record::RecordsRefused& tally) const;
};

// A test failure unless the membership writer wrote the record.
void expect_written(const Result<uint64_t>& r);

// Bytes that do not compress: `n` of them from a fixed pseudo-random sequence.
std::vector<uint8_t> incompressible(size_t n, uint64_t seed = 1);

struct BuiltDevice {
  std::shared_ptr<const crypto::SigningKey> signing;
  std::shared_ptr<const kem::DecapsKey> decaps;
  record::Id16 id{};
  std::string name;

  // Its device record, stamped (counter, its own id).
  membership3::DeviceRecord record(uint64_t counter = 1) const;
  crypto::VerifyingKey verifying_key() const { return signing->verifying_key(); }
};

class VaultBuilder {
 public:
  static inline const record::Id16 kVault = [] {
    record::Id16 id;
    id.fill(0x5a);
    return id;
  }();

  // `devices` devices (signing keys from seeds 41, 42, ...) and vault keys of
  // epochs 0 to `newest_epoch`.
  explicit VaultBuilder(size_t devices = 2, uint32_t newest_epoch = 2);

  std::vector<BuiltDevice> devices;
  membership3::VaultKeys vault_keys;
  // Every device's record, as the readers' key ring finds KEM keys in it.
  membership3::DeviceRegistry registry;

  static crypto::SecretKey vault_key(uint32_t epoch);
  static crypto::SecretKey folder_key(uint32_t epoch);

  // A key ring of device `d`: the vault keys, its KEM secret, the registry.
  membership3::KeyRing ring(size_t d) const;
  // A writer of device `d` over the storages, without local stores.
  membership3::Writer writer(size_t d, std::vector<Storage*> storages) const;

  // Each device's record, sealed under the registry key of the newest epoch.
  void put_device_records(std::vector<Storage*> storages) const;
  // Vault epoch records 1 to the newest, written by device `by`.
  void put_epochs(std::vector<Storage*> storages, size_t by = 0) const;
  membership3::VaultEpochRecord epoch_record(uint32_t epoch, size_t by = 0) const;
  // A vault grant of `epoch` from `from` to `to`.
  void put_vault_grant(std::vector<Storage*> storages, size_t from, size_t to, uint32_t epoch) const;
  // A folder grant of epoch `epoch` (older epochs 0 .. epoch-1) from `from` to `to`.
  membership3::GrantRecord folder_grant(const record::Id16& folder, uint32_t epoch, size_t from, size_t to,
                                        membership3::Role role) const;
  void put_folder_grant(std::vector<Storage*> storages, const membership3::GrantRecord& grant, size_t from) const;
};

}  // namespace brimlo::testing
