// The store's checkpoints: each device's base checkpoint is kept as its part
// files, sealed here for this device's own ledger and taken in for any device.
#include "core/env/clock.h"
#include "core/hex.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/store.h"
#include "core/ledger3/store_files.h"

namespace brimlo::ledger3 {

namespace fs = std::filesystem;
using namespace store_files;

namespace {

constexpr uint16_t kMaxOldParts = 1024;

}  // namespace

fs::path LedgerStore::checkpoint_path(const fs::path& dir, const Id16& device, uint64_t seq, uint16_t part) {
  return device_dir(dir, device) / fmt::format("checkpoint-{}-{:04}.rec", seq16(seq), part);
}

Result<std::optional<std::vector<SignedRecord>>> LedgerStore::checkpoint(const Id16& device) const {
  const ledger::Head h = head(device);
  if (!h.base) return std::optional<std::vector<SignedRecord>>();
  const uint64_t seq = h.base->seq;
  std::vector<SignedRecord> parts;
  for (uint32_t part = 0; part == 0 || part < parts.front().parts; ++part) {
    auto rec = BRIMLO_TRY(read_record(checkpoint_path(dir_, device, seq, static_cast<uint16_t>(part))));
    if (!rec) {
      if (part == 0) return std::optional<std::vector<SignedRecord>>();
      return Error::fmt("checkpoint {} of {} misses part {}", seq, record::hex16(device), part);
    }
    parts.push_back(std::move(*rec));
  }
  return std::optional<std::vector<SignedRecord>>(std::move(parts));
}

Result<std::vector<SignedRecord>> LedgerStore::seal_checkpoint(const Id16& device, uint64_t seq,
                                                               const LedgerView& view, const crypto::SecretKey& key,
                                                               const std::string& key_id,
                                                               const crypto::SigningKey& signer) {
  auto batch = BRIMLO_TRY(read_record(batch_path(device, seq)));
  if (!batch) return Error::fmt("batch {} of {} is missing", seq, record::hex16(device));
  Checkpoint cp;
  cp.device = device;
  cp.seq = seq;
  cp.hash = batch->hash;
  cp.time_utc = std::max<int64_t>(0, env::unix_now());
  cp.view = view;
  auto parts = BRIMLO_TRY(cp.seal(vault_, key, key_id, signer));
  if (BRIMLO_TRY(ingest_checkpoint(parts, cp)) == IngestOutcome::Contradicts)
    return Error::fmt("checkpoint {} of {} contradicts this device's ledger", seq, record::hex16(device));
  return parts;
}

Result<IngestOutcome> LedgerStore::ingest_checkpoint(const std::vector<SignedRecord>& parts, const Checkpoint& cp,
                                                     const SignedRecord* batch) {
  if (parts.empty()) return Error("a checkpoint without parts");
  const SignedRecord& first = parts.front();
  if (first.kind != kCheckpointKind || first.vault != vault_) return Error("not a checkpoint of this vault");
  const Id16& device = cp.device;
  const std::string hash_hex = hex::encode(cp.hash);

  const ledger::Head h = head(device);
  const bool vouched = batch && batch->kind == kBatchKind && batch->device == device && batch->seq == cp.seq &&
                       batch->hash == cp.hash;
  if (!vouched) {
    const uint64_t reach = h.base ? std::max(h.seq, h.base->seq) : h.seq;
    if (cp.seq > reach && cp.seq - reach > kMaxAhead) return IngestOutcome::TooFar;
  }
  if (h.base) {
    if (cp.seq == h.base->seq) {
      if (hash_hex == h.base->head_hash) return IngestOutcome::Known;
      BRIMLO_TRY(set_forked(device));
      return IngestOutcome::Contradicts;
    }
    if (cp.seq < h.base->seq) return IngestOutcome::Known;
  }
  if (auto held = BRIMLO_TRY(read_record(batch_path(device, cp.seq))); held && held->hash != cp.hash) {
    BRIMLO_TRY(set_forked(device));
    return IngestOutcome::Contradicts;
  }

  for (const SignedRecord& p : parts) BRIMLO_TRY(write_record(checkpoint_path(dir_, device, cp.seq, p.part), p));
  if (h.base) {
    for (uint16_t part = 0; part < kMaxOldParts; ++part) {
      const fs::path old = checkpoint_path(dir_, device, h.base->seq, part);
      std::error_code ec;
      if (!fs::remove(old, ec) || ec) break;
    }
  }

  ledger::Head moved = head(device);
  moved.base = ledger::Base{cp.seq, first.key_id, hash_hex};
  if (moved.seq < cp.seq) {
    moved.seq = cp.seq;
    moved.hash = hash_hex;
  }
  set_head(device, std::move(moved));
  BRIMLO_TRY(save_heads());
  BRIMLO_TRY(promote_pending(device));
  return IngestOutcome::Adopted;
}

}  // namespace brimlo::ledger3
