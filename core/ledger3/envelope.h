// Ledger records: a batch or checkpoint body, compressed, sealed with a ledger
// key and signed by its device, in the shared record envelope. Names of ledger
// objects, the key and trust roles the ledger uses, and sealing, opening and
// accepting ledger parts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/record/envelope.h"
#include "core/record/keys.h"
#include "core/record/trust.h"
#include "core/signing.h"

namespace brimlo::ledger3 {

using record::Id16;
using record::SignedRecord;

inline constexpr uint8_t kCheckpointKind = static_cast<uint8_t>(record::Kind::Checkpoint);  // 13
inline constexpr uint8_t kBatchKind = static_cast<uint8_t>(record::Kind::Batch);            // 14
inline constexpr uint64_t kBatchOpenLimit = 67'108'864;                                   // 64 MiB
inline constexpr uint64_t kCheckpointOpenLimit = 1'073'741'824;                           // 1 GiB

// The parsed last component of a ledger object's name.
struct LedgerObject {
  enum class Type : uint8_t { Batch, CheckpointPart };
  Type type = Type::Batch;
  uint64_t seq = 0;
  uint16_t part = 0;  // 0 for a batch

  static std::optional<LedgerObject> parse(std::string_view name);
  friend bool operator==(const LedgerObject&, const LedgerObject&) = default;
};

// What a ledger record is sealed under.
struct Header {
  std::string key_id;
  Id16 vault{};
  Id16 scope{};
  Id16 device{};
  uint64_t seq = 0;
  uint16_t part = 0;
  uint16_t parts = 1;
  uint8_t kind = kBatchKind;
};

// Keys for one ledger record: the one key it is sealed with.
class OneKey : public record::RecordKeys {
 public:
  explicit OneKey(const crypto::SecretKey& key) : key_(key.clone()) {}
  std::optional<crypto::SecretKey> symmetric(const record::KeyId&) const override { return key_.clone(); }
  std::optional<kem::EncapsKey> kem_public(const Id16&) const override { return std::nullopt; }
  Result<std::optional<crypto::SecretKey>> kem_decapsulate(const Id16&, std::span<const uint8_t>) const override;

 private:
  crypto::SecretKey key_;
};

// No keys: parts are checked without opening their bodies.
class NoKey : public record::RecordKeys {
 public:
  std::optional<crypto::SecretKey> symmetric(const record::KeyId&) const override { return std::nullopt; }
  std::optional<kem::EncapsKey> kem_public(const Id16&) const override { return std::nullopt; }
  Result<std::optional<crypto::SecretKey>> kem_decapsulate(const Id16&, std::span<const uint8_t>) const override {
    return std::optional<crypto::SecretKey>();
  }
};

// Trust in one device for its own ledger records: its key signs them, and it
// may write batches and checkpoints only.
class OneSigner : public record::RecordTrust {
 public:
  OneSigner(crypto::VerifyingKey key, const Id16& device) : key_(std::move(key)), device_(device) {}
  std::optional<crypto::VerifyingKey> signer_key(const Id16& device, record::Kind, const Id16&) const override;
  bool may_write(const Id16& device, record::Kind kind, const Id16&, const record::KeyId&) const override;
  bool seq_allowed(const Id16&, record::Kind, const Id16&, uint64_t, std::optional<uint32_t>,
                   const std::optional<Id16>&) const override {
    return true;
  }
  std::optional<record::Announcement> announcement(const Id16&, record::Kind, const Id16&, uint64_t) const override {
    return std::nullopt;
  }

 private:
  crypto::VerifyingKey key_;
  Id16 device_;
};

// The id under which a device's ledger objects are named.
Id16 device_bin_for(const crypto::VerifyingKey& key);

namespace envelope {

// The checkpoint part key of a kind-13 record, else the batch key of its device and seq.
std::string storage_name(const SignedRecord& rec);

// Seals a compressed body in as many parts as it needs, each signed with `signer`.
Result<std::vector<SignedRecord>> seal_compressed(const Header& header, const crypto::SecretKey& key,
                                                  std::span<const uint8_t> compressed,
                                                  const crypto::SigningKey& signer);

// Opens a record of one or more parts and decompresses it into at most `limit` bytes.
Result<std::vector<uint8_t>> open_parts(std::span<const SignedRecord> parts, const crypto::SecretKey& key,
                                        uint64_t limit);

// A part read from a storage or a peer, checked against the vault and the
// trust; with a key its body is opened too.
struct Accepted {
  SignedRecord part;
  std::optional<std::vector<uint8_t>> body;
};
Result<Accepted> accept_part(std::string_view name, std::span<const uint8_t> bytes, const Id16& vault,
                             const record::RecordTrust& trust, const crypto::SecretKey* key, uint64_t limit);

}  // namespace envelope

// Sealing and opening one-part ledger records.
struct LedgerRecord {
  // As `envelope::seal_compressed`, requiring one part (batches always are).
  static Result<SignedRecord> seal_raw(const Header& header, const crypto::SecretKey& key,
                                       std::span<const uint8_t> compressed, const crypto::SigningKey& signer);
  // Opens a one-part record; the body decompresses into at most `limit` bytes.
  static Result<std::vector<uint8_t>> open(const SignedRecord& rec, const crypto::SecretKey& key, uint64_t limit);
};

}  // namespace brimlo::ledger3
