// Taking in batches of any device, in any order: written when they continue
// the chain, held as pending files while predecessors are missing, and a fork
// marked when they contradict what is held.
#include <algorithm>
#include <charconv>

#include "core/hex.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/store.h"
#include "core/ledger3/store_files.h"
#include "core/record/compact.h"
#include "core/record/pad.h"
#include "core/util.h"

namespace brimlo::ledger3 {

namespace fs = std::filesystem;
using namespace store_files;

namespace {

constexpr uint64_t kMaxSealedBatch = 17'825'792;  // 17 MiB

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<uint8_t> PendingBatch::encode() const {
  compact::Writer w;
  w.bytes(record);
  w.boolean(opened);
  w.option(prev.has_value());
  if (prev) w.raw(*prev);
  return w.take();
}

Result<PendingBatch> PendingBatch::decode(std::span<const uint8_t> bytes) {
  compact::Reader r(bytes);
  PendingBatch p;
  p.record = BRIMLO_TRY(r.bytes());
  p.opened = BRIMLO_TRY(r.boolean());
  if (BRIMLO_TRY(r.option())) p.prev = BRIMLO_TRY(r.array<32>());
  return p;
}

Result<std::optional<Batch>> check_batch_named(std::string_view name, const SignedRecord& rec, const Id16& vault,
                                               const record::RecordTrust& trust, const crypto::SecretKey* key) {
  if (rec.kind != kBatchKind || rec.vault != vault || rec.part != 0 || rec.parts != 1)
    return Error("not a batch record of this vault");
  if (rec.body.size() > kMaxSealedBatch) return Error::fmt("batch body of {} bytes is over the limit", rec.body.size());
  auto accepted = envelope::accept_part(name, rec.encode(), vault, trust, key, kBatchOpenLimit);
  if (!accepted.ok())
    return std::move(accepted).error().context(fmt::format("batch {}/{}", record::hex16(rec.device), rec.seq));
  if (!accepted->body) return std::optional<Batch>();
  auto batch = BRIMLO_TRY(Batch::from_compact(*accepted->body));
  if (batch.device != rec.device || batch.seq != rec.seq) return Error("batch body does not match its envelope");
  return std::optional<Batch>(std::move(batch));
}

Result<IngestOutcome> LedgerStore::ingest_inner(const std::optional<std::string>& name, const SignedRecord& rec,
                                                const record::RecordTrust& trust, const crypto::SecretKey* key,
                                                uint64_t clock_limit, bool no_hold) {
  const auto batch =
      BRIMLO_TRY(check_batch_named(name ? *name : envelope::storage_name(rec), rec, vault_, trust, key));
  if (batch && batch->clock > clock_limit) return IngestOutcome::TooFar;
  const Id16& device = rec.device;
  const uint64_t seq = rec.seq;
  const std::string hash_hex = hex::encode(rec.hash);

  const ledger::Head h = head(device);
  const auto local = BRIMLO_TRY(read_record(batch_path(device, seq)));
  if (!local && h.base && seq <= h.base->seq) {
    // Covered by the base and dropped: only the base's own batch can be compared.
    if (seq == h.base->seq && hash_hex != h.base->head_hash) return mark_fork(device);
    return IngestOutcome::Known;
  }
  if (local) {
    if (local->hash != rec.hash) return mark_fork(device);
    if (h.seq < seq) {
      ledger::Head moved = h;
      moved.seq = seq;
      moved.hash = hash_hex;
      set_head(device, std::move(moved));
      BRIMLO_TRY(save_heads());
    }
    return IngestOutcome::Known;
  }
  if (auto held = pending(dir_, device, seq)) {
    auto decoded = SignedRecord::decode(held->record);
    if (decoded.ok() && decoded->hash == rec.hash) return IngestOutcome::Known;
    return mark_fork(device);
  }

  const ledger::Head now = head(device);
  const uint64_t reach = now.base ? std::max(now.seq, now.base->seq) : now.seq;
  const uint64_t limit = reach > UINT64_MAX - kMaxAhead ? UINT64_MAX : reach + kMaxAhead;
  if (seq > limit) return IngestOutcome::TooFar;

  if (batch && seq >= 2) {
    auto prev = BRIMLO_TRY(hash_at(device, seq - 1));
    if (prev && *prev != batch->prev) return mark_fork(device);
  }
  if (seq > now.seq + 1 && !no_hold) {
    PendingBatch p{rec.encode(), batch.has_value(), batch ? std::optional<Hash32>(batch->prev) : std::nullopt};
    BRIMLO_TRY(util::write_atomic(pending_path(dir_, device, seq), p.encode()));
    return IngestOutcome::Held;
  }
  BRIMLO_TRY(write_record(batch_path(device, seq), rec));
  ledger::Head moved = head(device);
  if (moved.seq < seq) {
    moved.seq = seq;
    moved.hash = hash_hex;
  }
  set_head(device, std::move(moved));
  BRIMLO_TRY(save_heads());
  BRIMLO_TRY(promote_pending(device));
  return IngestOutcome::Adopted;
}

std::optional<PendingBatch> LedgerStore::pending(const fs::path& dir, const Id16& device, uint64_t seq) {
  const fs::path path = pending_path(dir, device, seq);
  // A pending file holds one record part and a few bytes more.
  auto bytes = read_bounded(path, record::kMaxPart + 64);
  if (!bytes.ok() || !*bytes) return std::nullopt;
  auto p = PendingBatch::decode(**bytes);
  if (!p.ok()) {
    (void)remove_file(path);
    return std::nullopt;
  }
  return std::move(p).value();
}

std::vector<uint64_t> LedgerStore::pending_seqs(const Id16& device) const {
  std::vector<uint64_t> out;
  std::error_code ec;
  fs::directory_iterator it(device_dir(dir_, device) / "pending", ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    constexpr std::string_view kExt = ".pend";
    if (name.size() <= kExt.size() || !name.ends_with(kExt)) continue;
    if (auto seq = parse_u64(std::string_view(name).substr(0, name.size() - kExt.size()))) out.push_back(*seq);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Status LedgerStore::promote_pending(const Id16& device) {
  for (const uint64_t seq : pending_seqs(device)) {
    ledger::Head h = head(device);
    if (seq > h.seq) {
      if (seq != h.seq + 1) break;
      auto p = pending(dir_, device, seq);
      if (!p) break;
      if (p->opened) {
        const Hash32 expected = (h.hash ? hash_from_hex(*h.hash) : std::nullopt).value_or(Hash32{});
        if (!p->prev || *p->prev != expected) {
          BRIMLO_TRY(set_forked(device));
          break;
        }
      }
      auto rec = SignedRecord::decode(p->record);
      if (!rec.ok()) return rec.refusal().to_error().context(pending_path(dir_, device, seq).string());
      BRIMLO_TRY(write_record(batch_path(device, seq), rec.value()));
      (void)remove_file(pending_path(dir_, device, seq));
      h.seq = seq;
      h.hash = hex::encode(rec->hash);
      set_head(device, std::move(h));
      BRIMLO_TRY(save_heads());
      continue;
    }
    // Stale: the head already passed it. Compare before forgetting it.
    auto p = pending(dir_, device, seq);
    (void)remove_file(pending_path(dir_, device, seq));
    if (!p) continue;
    auto rec = SignedRecord::decode(p->record);
    if (!rec.ok()) continue;
    auto local = BRIMLO_TRY(read_record(batch_path(device, seq)));
    const bool differs = local ? local->hash != rec->hash
                               : (h.base && h.base->seq == seq && hex::encode(rec->hash) != h.base->head_hash);
    if (differs) BRIMLO_TRY(set_forked(device));
  }
  return {};
}

Result<std::set<uint64_t>> LedgerStore::held_batches(const fs::path& dir, const Id16& device) {
  std::set<uint64_t> out;
  const fs::path d = device_dir(dir, device);
  std::error_code ec;
  fs::directory_iterator it(d, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return Error::os(ec.value(), fmt::format("list {}", d.string()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error::os(ec.value(), fmt::format("list {}", d.string()));
    auto obj = LedgerObject::parse(it->path().filename().string());
    if (obj && obj->type == LedgerObject::Type::Batch) out.insert(obj->seq);
  }
  if (ec) return Error::os(ec.value(), fmt::format("list {}", d.string()));
  return out;
}

Result<std::vector<SignedRecord>> LedgerStore::all() const {
  std::vector<SignedRecord> out;
  for (const Id16& device : devices()) {
    const ledger::Head h = head(device);
    const auto held = BRIMLO_TRY(held_batches(dir_, device));
    for (auto it = held.upper_bound(h.dropped); it != held.end() && *it <= h.seq; ++it)
      if (auto rec = BRIMLO_TRY(read_record(batch_path(device, *it)))) out.push_back(std::move(*rec));
  }
  return out;
}

}  // namespace brimlo::ledger3
