// The ledger status (how far every device's ledger reaches here and on each
// storage, with the health verdict) and the storage check that finds newer
// batches of this device on the storages, or objects it never signed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/ledger_recovery.h"
#include "core/record/envelope.h"
#include "core/signing.h"
#include "core/error.h"
#include "core/json.h"

namespace brimlo {
class Storage;
}

namespace brimlo::engine {

class LedgerOps;

struct LedgerHolding {
  std::string place;  // "this device" or the storage's name
  bool cold = false;
  uint64_t batches = 0;
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;
  std::vector<uint64_t> checkpoints;
  std::optional<std::string> error;  // why the storage could not be listed

  json::Value to_json() const;
  friend bool operator==(const LedgerHolding&, const LedgerHolding&) = default;
};

struct LedgerDeviceStatus {
  std::string device;
  std::string name;
  bool this_device = false;
  bool revoked = false;
  uint64_t head = 0;
  std::optional<uint64_t> checkpoint;
  uint64_t dropped = 0;
  bool forked = false;
  std::vector<LedgerHolding> held;

  json::Value to_json() const;
};

struct LedgerStatus {
  LedgerHealth health;
  std::vector<LedgerDeviceStatus> devices;

  json::Value to_json() const;
  // Lines for people: the verdict, then one line per device and place.
  std::string describe() const;
};

inline constexpr uint64_t kLedgerObjectLimit = 34'603'008;  // 33 MiB

// A decoded ledger part is this device's own at `seq`: its writer, its seq,
// a non-empty body hashing to the declared hash, and a valid signature.
bool signed_as_own(const record::SignedRecord& rec, const record::Id16& me, uint64_t seq,
                   const crypto::VerifyingKey& key);

// "ledger/<own id>/"
std::string own_prefix(const LedgerOps& ops);

// Whether the object is a ledger object this device signed under its own name
// and seq. A signed-looking object that is not is recorded as junk of the
// storage (the caller saves the health record); an absent one is neither.
Result<bool> own_object_genuine(LedgerOps& ops, const std::string& storage_name, Storage& storage,
                                const std::string& key);
// The same judgement telling an object that vanished since it was listed
// (`Absent`) apart from junk.
enum class OwnObject : uint8_t { Genuine, Junk, Absent };
Result<OwnObject> judge_own_object(LedgerOps& ops, const std::string& storage_name, Storage& storage,
                                   const std::string& key);

// Looks on the first hot storage that lists for genuine batches of this
// device above its head; records the highest as the storage-ahead mark and
// fences the engine when the alarm holds no problem. Gives the verdict after.
Result<LedgerHealth> ledger_check_storages(LedgerOps& ops);

Result<LedgerStatus> ledger_status(LedgerOps& ops, bool check);

}  // namespace brimlo::engine
