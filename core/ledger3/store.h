// The local ledger store: the batch records and checkpoint parts this device
// holds of every device's ledger (its own included), one head per device, and
// how far the own ledger was pushed to each storage.
//
//   <dir>/heads.json                             every device's head
//   <dir>/pushed.json                            push and prune watermarks
//   <dir>/<device>/<seq:016>-0000.rec            a batch record
//   <dir>/<device>/checkpoint-<seq:016>-<part:04>.rec
//   <dir>/<device>/pending/<seq:016>.pend        a batch waiting for its predecessors
//   <dir>/discarded/<device>-<seq:016>-<time>.rec
//
// A fork (two different batches at one seq) or a rollback is recorded in the
// head, never papered over: appending to a forked own ledger is refused.
// Other files in the directory belong to others and are ignored. The store
// takes no lock: its owner serialises every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/ledger/shared.h"
#include "core/ledger3/events.h"
#include "core/ledger3/scope.h"
#include "core/record/envelope.h"
#include "core/record/trust.h"
#include "core/signing.h"

namespace brimlo::ledger3 {

using record::SignedRecord;

struct Checkpoint;
struct LedgerView;
struct ViewCache;

// The ledger key a key id names, when this device can produce it.
using KeyLookup = std::function<std::optional<crypto::SecretKey>(const std::string& key_id)>;
// The scope of a device's batches sealed under a key id, or none.
using ScopeLookup = std::function<std::optional<EventScope>(const Id16& device, const std::string& key_id)>;

// How far this device's own ledger is on each storage.
struct PushedFile {
  std::map<std::string, uint64_t> storages;  // highest seq pushed
  std::map<std::string, uint64_t> pruned;    // seq up to which batches were deleted there
  std::map<std::string, uint64_t> prefix;    // seq up to which the storage holds them without a gap

  friend bool operator==(const PushedFile&, const PushedFile&) = default;
  json::Value to_json() const;
  static Result<PushedFile> from_json(const json::Value& v);
};

enum class IngestOutcome : uint8_t {
  Adopted = 0,      // written; the head moved if it continued it
  Known = 1,        // already held, covered by the base, or already pending
  Contradicts = 2,  // contradicts what is held: the head is marked forked
  Held = 3,         // written as pending: earlier batches are missing
  TooFar = 4,       // not taken: clock above the limit, or too far beyond the head
};

// A batch held back until its predecessors arrive.
struct PendingBatch {
  std::vector<uint8_t> record;  // the encoded record part
  bool opened = false;          // the body was opened and checked when it was held
  std::optional<Hash32> prev;   // present exactly when opened

  std::vector<uint8_t> encode() const;
  static Result<PendingBatch> decode(std::span<const uint8_t> bytes);
};

inline constexpr uint64_t kMaxAhead = 65536;

// Checks a batch record against the vault and the trust; with a key, opens it
// and gives its body, which must name the envelope's device and seq.
Result<std::optional<Batch>> check_batch_named(std::string_view name, const SignedRecord& rec, const Id16& vault,
                                               const record::RecordTrust& trust, const crypto::SecretKey* key);

class LedgerStore {
 public:
  // Creates the directory; a damaged heads.json or pushed.json is moved aside
  // and noted in `damaged()`. Writes nothing.
  static Result<LedgerStore> open(const std::filesystem::path& dir, const Id16& vault);

  const std::filesystem::path& dir() const { return dir_; }
  const Id16& vault() const { return vault_; }
  const std::vector<std::string>& damaged() const { return damaged_; }
  bool heads_missing() const { return heads_missing_; }
  void clear_heads_missing() { heads_missing_ = false; }
  const PushedFile& pushed() const { return pushed_; }

  // --- heads and record files
  ledger::Head head(const Id16& device) const;
  // In memory only; `save_heads` writes.
  void set_head(const Id16& device, ledger::Head head);
  Status save_heads() const;
  // Devices with a head whose key is a well-formed id, in key order.
  std::vector<Id16> devices() const;
  // The record hash of a held batch, or the base's head hash at the base's seq.
  Result<std::optional<Hash32>> hash_at(const Id16& device, uint64_t seq) const;
  std::filesystem::path batch_path(const Id16& device, uint64_t seq) const;
  static std::filesystem::path pending_path(const std::filesystem::path& dir, const Id16& device, uint64_t seq);
  // None when the file does not exist.
  static Result<std::optional<SignedRecord>> read_record(const std::filesystem::path& path);
  static Status write_record(const std::filesystem::path& path, const SignedRecord& rec);

  // --- own batches
  Result<SignedRecord> append_own(const Id16& device, std::vector<RawEvent> events,
                                  std::vector<std::pair<Id16, uint64_t>> seen, uint64_t clock,
                                  const crypto::SecretKey& key, const std::string& key_id, const Id16& scope,
                                  const crypto::SigningKey& signer);
  // One batch per batch-sized group of events, each raising `clock` by one.
  Result<std::vector<SignedRecord>> append_action(const Id16& device, std::vector<RawEvent> events,
                                                  const std::vector<std::pair<Id16, uint64_t>>& seen, uint64_t& clock,
                                                  const crypto::SecretKey& key, const std::string& key_id,
                                                  const Id16& scope, const crypto::SigningKey& signer);
  // The heads of the other devices that a new own batch acknowledges.
  std::vector<std::pair<Id16, uint64_t>> vault_seen(const Id16& own) const;
  Status set_pushed(const std::string& storage, uint64_t seq);
  Status set_pushed_prefix(const std::string& storage, uint64_t seq);
  uint64_t pushed_max() const;
  // Moves the newest own batch to `discarded/` and steps the head back.
  Status discard_own(const Id16& device, uint64_t seq);
  Result<IngestOutcome> mark_fork(const Id16& device);
  Status clear_fork(const Id16& device);

  // --- taking in batches
  // `name` defaults to the record's storage key; `key` (may be null) opens the body.
  Result<IngestOutcome> ingest_inner(const std::optional<std::string>& name, const SignedRecord& rec,
                                     const record::RecordTrust& trust, const crypto::SecretKey* key,
                                     uint64_t clock_limit, bool no_hold);
  // None when missing or unreadable; an undecodable file is deleted.
  static std::optional<PendingBatch> pending(const std::filesystem::path& dir, const Id16& device, uint64_t seq);
  std::vector<uint64_t> pending_seqs(const Id16& device) const;
  Status promote_pending(const Id16& device);
  static Result<std::set<uint64_t>> held_batches(const std::filesystem::path& dir, const Id16& device);
  // Every held record from above `dropped` up to the head, device by device.
  Result<std::vector<SignedRecord>> all() const;

  // --- checkpoints
  static std::filesystem::path checkpoint_path(const std::filesystem::path& dir, const Id16& device, uint64_t seq,
                                               uint16_t part);
  // The parts of the device's base checkpoint; none without a base or part 0.
  Result<std::optional<std::vector<SignedRecord>>> checkpoint(const Id16& device) const;
  // Seals a checkpoint of the device's ledger at `seq` with `view` and takes it in.
  Result<std::vector<SignedRecord>> seal_checkpoint(const Id16& device, uint64_t seq, const LedgerView& view,
                                                    const crypto::SecretKey& key, const std::string& key_id,
                                                    const crypto::SigningKey& signer);
  // Takes in checked parts with their opened checkpoint; `batch` may be the
  // device's batch record at the checkpoint's seq, vouching for a far one.
  Result<IngestOutcome> ingest_checkpoint(const std::vector<SignedRecord>& parts, const Checkpoint& cp,
                                          const SignedRecord* batch = nullptr);

  // --- inputs to the view
  // The view the device's own ledger gives up to `seq`: its base checkpoint
  // cut down to the device, then the batches after it.
  Result<LedgerView> contribution(const Id16& device, uint64_t seq, const KeyLookup& keys) const;
  // Whether the store holds at least as much of every ledger as the cache was built from.
  bool cache_fits(const ViewCache& cache) const;
  // The finished view readers query, from a copy of the raw view: forked
  // devices added, and each pack's member events decided once.
  LedgerView finish(const LedgerView& raw) const;

  // --- rescan and pruning
  // Rebuilds every head from the record files, moving damaged ones aside.
  Result<ledger::Rescan> rescan();
  // Deletes batch files a checkpoint covers, up to the base; gives how many.
  Result<uint64_t> drop_through(const Id16& device, uint64_t seq);
  Status set_pruned(const std::string& storage, uint64_t seq);
  uint64_t pruned(const std::string& storage) const;

 private:
  LedgerStore() = default;
  Status save_pushed() const;
  // Sets the forked flag and saves the heads.
  Status set_forked(const Id16& device);

  std::filesystem::path dir_;
  Id16 vault_{};
  ledger::Heads heads_;
  PushedFile pushed_;
  std::vector<std::string> damaged_;
  bool heads_missing_ = false;
};

namespace store {

// Opens one stored batch record and applies it to the view under its scope;
// a record already in `heads`, without key or scope, or not opening is skipped.
void apply_record(LedgerView& view, const SignedRecord& rec, const std::map<Id16, uint64_t>& heads,
                  const KeyLookup& keys, const ScopeLookup& scopes, const FolderRoles& roles);

}  // namespace store

}  // namespace brimlo::ledger3
