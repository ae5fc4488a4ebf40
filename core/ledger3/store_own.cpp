// The store's own ledger: appending batches, acknowledgements, the pushed
// table, setting the newest batch aside and the fork mark.
#include "core/env/clock.h"
#include "core/hex.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/store.h"
#include "core/ledger3/store_files.h"
#include "core/record/writer.h"

namespace brimlo::ledger3 {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxCompressedBatch = 16'777'216;

}  // namespace

Result<SignedRecord> LedgerStore::append_own(const Id16& device, std::vector<RawEvent> events,
                                             std::vector<std::pair<Id16, uint64_t>> seen, uint64_t clock,
                                             const crypto::SecretKey& key, const std::string& key_id,
                                             const Id16& scope, const crypto::SigningKey& signer) {
  ledger::Head h = head(device);
  if (h.forked) return Error("this device's ledger is forked (restored from an old copy?); refusing to append");
  Batch b;
  b.device = device;
  b.seq = h.seq + 1;
  if (h.hash) {
    auto prev = store_files::hash_from_hex(*h.hash);
    if (!prev) return Error::fmt("head hash of {} is damaged", record::hex16(device));
    b.prev = *prev;
  }
  b.clock = clock;
  b.time_utc = env::unix_now();
  b.seen = std::move(seen);
  b.events = std::move(events);
  auto encoded = BRIMLO_TRY(b.to_compact());
  auto compressed = BRIMLO_TRY(record::RecordWriter::compress(encoded));
  if (compressed.size() > kMaxCompressedBatch)
    return Error::fmt("batch body of {} compressed bytes is over the limit", compressed.size());

  Header header;
  header.key_id = key_id;
  header.vault = vault_;
  header.scope = scope;
  header.device = device;
  header.seq = b.seq;
  header.kind = kBatchKind;
  auto rec = BRIMLO_TRY(LedgerRecord::seal_raw(header, key, compressed, signer));
  BRIMLO_TRY(write_record(batch_path(device, b.seq), rec));

  h.seq = b.seq;
  h.hash = hex::encode(rec.hash);
  h.forked = false;
  set_head(device, std::move(h));
  BRIMLO_TRY(save_heads());
  return rec;
}

Result<std::vector<SignedRecord>> LedgerStore::append_action(const Id16& device, std::vector<RawEvent> events,
                                                             const std::vector<std::pair<Id16, uint64_t>>& seen,
                                                             uint64_t& clock, const crypto::SecretKey& key,
                                                             const std::string& key_id, const Id16& scope,
                                                             const crypto::SigningKey& signer) {
  std::vector<SignedRecord> out;
  for (auto& group : split_events(std::move(events))) {
    ++clock;
    out.push_back(BRIMLO_TRY(append_own(device, std::move(group), seen, clock, key, key_id, scope, signer)));
  }
  return out;
}

std::vector<std::pair<Id16, uint64_t>> LedgerStore::vault_seen(const Id16& own) const {
  std::vector<std::pair<Id16, uint64_t>> out;
  for (const Id16& d : devices()) {
    if (d == own) continue;
    const uint64_t seq = head(d).seq;
    if (seq > 0) out.emplace_back(d, seq);
  }
  return out;
}

Status LedgerStore::set_pushed(const std::string& storage, uint64_t seq) {
  auto it = pushed_.storages.find(storage);
  if (it != pushed_.storages.end() && it->second == seq) return {};
  pushed_.storages[storage] = seq;
  return save_pushed();
}

Status LedgerStore::set_pushed_prefix(const std::string& storage, uint64_t seq) {
  auto s = pushed_.storages.find(storage);
  auto p = pushed_.prefix.find(storage);
  if (s != pushed_.storages.end() && s->second == seq && p != pushed_.prefix.end() && p->second == seq) return {};
  pushed_.storages[storage] = seq;
  pushed_.prefix[storage] = seq;
  return save_pushed();
}

uint64_t LedgerStore::pushed_max() const {
  uint64_t m = 0;
  for (const auto& [storage, seq] : pushed_.storages) m = std::max(m, seq);
  return m;
}

Status LedgerStore::discard_own(const Id16& device, uint64_t seq) {
  ledger::Head h = head(device);
  if (seq == 0 || seq != h.seq) return Error("only the newest batch can be set aside");
  const fs::path discarded = dir_ / "discarded";
  std::error_code ec;
  fs::create_directories(discarded, ec);
  if (ec) return Error::os(ec.value(), fmt::format("create {}", discarded.string()));
  const fs::path target =
      discarded / fmt::format("{}-{}-{}.rec", record::hex16(device), store_files::seq16(seq), env::unix_now());
  fs::rename(batch_path(device, seq), target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Error::os(ec.value(), fmt::format("rename into {}", target.string()));
  auto prev = BRIMLO_TRY(hash_at(device, seq - 1));
  h.seq = seq - 1;
  h.hash = prev ? std::optional<std::string>(hex::encode(*prev)) : std::nullopt;
  set_head(device, std::move(h));
  return save_heads();
}

Status LedgerStore::set_forked(const Id16& device) {
  ledger::Head h = head(device);
  h.forked = true;
  set_head(device, std::move(h));
  return save_heads();
}

Result<IngestOutcome> LedgerStore::mark_fork(const Id16& device) {
  BRIMLO_TRY(set_forked(device));
  return IngestOutcome::Contradicts;
}

Status LedgerStore::clear_fork(const Id16& device) {
  auto it = heads_.find(record::hex16(device));
  if (it == heads_.end() || !it->second.forked) return {};
  it->second.forked = false;
  return save_heads();
}

}  // namespace brimlo::ledger3
