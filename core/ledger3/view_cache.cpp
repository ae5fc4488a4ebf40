#include "core/ledger3/view_cache.h"

#include <array>

#include "core/env/random.h"
#include "core/record/body.h"
#include "core/record/compact.h"
#include "core/record/writer.h"

namespace brimlo::ledger3 {

namespace {

constexpr uint64_t kMaxCacheBody = 2'147'483'648;  // 2 GiB
constexpr std::string_view kLabel = "ledger3-view-cache";

void write_seqs(compact::Writer& w, const std::map<Id16, uint64_t>& m) {
  w.length(m.size());
  for (const auto& [device, seq] : m) {
    w.raw(device);
    w.u64(seq);
  }
}

// Keys must come in ascending order, as they are written.
Result<std::map<Id16, uint64_t>> read_seqs(compact::Reader& r) {
  std::map<Id16, uint64_t> out;
  const uint64_t n = BRIMLO_TRY(r.length(17));
  for (uint64_t i = 0; i < n; ++i) {
    const Id16 device = BRIMLO_TRY(r.array<16>());
    const uint64_t seq = BRIMLO_TRY(r.u64());
    if (!out.empty() && !(out.rbegin()->first < device)) return Error("view cache devices out of order");
    out.emplace_hint(out.end(), device, seq);
  }
  return out;
}

}  // namespace

ViewCache ViewCache::fresh(std::string context) {
  ViewCache c;
  c.context = std::move(context);
  return c;
}

void ViewCache::encode(compact::Writer& w) const {
  w.u32(version);
  w.text(context);
  write_seqs(w, heads);
  w.length(missing.size());
  for (const auto& [device, seqs] : missing) {
    w.raw(device);
    w.length(seqs.size());
    for (uint64_t s : seqs) w.u64(s);
  }
  write_seqs(w, bases);
  view.encode(w);
}

Result<ViewCache> ViewCache::decode(compact::Reader& r) {
  ViewCache c;
  c.version = BRIMLO_TRY(r.u32());
  c.context = BRIMLO_TRY(r.text());
  c.heads = BRIMLO_TRY(read_seqs(r));
  const uint64_t n = BRIMLO_TRY(r.length(17));
  for (uint64_t i = 0; i < n; ++i) {
    const Id16 device = BRIMLO_TRY(r.array<16>());
    if (!c.missing.empty() && !(c.missing.rbegin()->first < device)) return Error("view cache devices out of order");
    std::set<uint64_t>& seqs = c.missing[device];
    const uint64_t m = BRIMLO_TRY(r.length(1));
    for (uint64_t j = 0; j < m; ++j) {
      const uint64_t s = BRIMLO_TRY(r.u64());
      if (!seqs.empty() && *seqs.rbegin() >= s) return Error("view cache seqs out of order");
      seqs.insert(seqs.end(), s);
    }
  }
  c.bases = BRIMLO_TRY(read_seqs(r));
  c.view = BRIMLO_TRY(LedgerView::decode(r));
  return c;
}

Result<std::vector<uint8_t>> ViewCache::seal(const crypto::SecretKey& key, std::span<const uint8_t> aad) const {
  compact::Writer w;
  encode(w);
  auto compressed = BRIMLO_TRY(record::RecordWriter::compress(w.view()));
  std::array<uint8_t, 24> nonce;
  env::fill_random(nonce);
  return crypto::encrypt_with_nonce(key.bytes(), nonce, aad, compressed);
}

Result<ViewCache> ViewCache::open(std::span<const uint8_t> file, const crypto::SecretKey& key,
                                  std::span<const uint8_t> aad) {
  const auto compressed = BRIMLO_TRY(crypto::decrypt(key.bytes(), aad, file));
  const auto body = BRIMLO_TRY(record::decompress_limited(compressed, kMaxCacheBody));
  compact::Reader r(body);
  auto cache = BRIMLO_TRY(decode(r));
  if (!r.done()) return Error::fmt("{} bytes after the view cache", r.remaining());
  return cache;
}

crypto::SecretKey view_cache_key(const crypto::SecretKey& master) {
  return master.derive_with_prefix("e2ee-sync-format/0", kLabel);
}

std::vector<uint8_t> view_cache_aad(std::string_view vault_hex, std::string_view device_hex) {
  return crypto::aad_for_format(3, kLabel, {crypto::as_bytes(vault_hex), crypto::as_bytes(device_hex)});
}

}  // namespace brimlo::ledger3
