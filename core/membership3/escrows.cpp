#include "core/membership3/escrows.h"

namespace brimlo::membership3 {

namespace {

Error invalid(std::string text) { return Error(std::move(text), ErrorKind::InvalidData); }

Result<crypto::SecretKey> decode_key(compact::Reader& r) {
  auto raw = BRIMLO_TRY(r.raw(32));
  return crypto::SecretKey(raw.first<32>());
}

}  // namespace

void EscrowRecord::encode(compact::Writer& w) const {
  encode_id(w, folder);
  w.u32(epoch);
  w.raw(key.bytes());
  w.raw(dedup_key.bytes());
}

Result<EscrowRecord> EscrowRecord::decode(compact::Reader& r) {
  EscrowRecord e;
  e.folder = BRIMLO_TRY(decode_id(r));
  e.epoch = BRIMLO_TRY(r.u32());
  e.key = BRIMLO_TRY(decode_key(r));
  e.dedup_key = BRIMLO_TRY(decode_key(r));
  return e;
}

Status EscrowRecord::check(const record::RecordHeader& h) const {
  if (h.scope != folder) return invalid("folder differs from the record's scope");
  if (!h.epoch || *h.epoch != epoch) return invalid("epoch differs from the record's name");
  return {};
}

crypto::SecretKey escrow_key(const crypto::SecretKey& recovery, const Id16& vault, const crypto::SecretKey& k3_0) {
  const crypto::SecretKey wrap = recovery.derive_with_prefix(crypto::kFormat3, "recovery-wrap");
  return wrap.derive_with_prefix(crypto::kFormat3, "folder-escrow",
                                 {std::span<const uint8_t>(vault), std::span<const uint8_t>(k3_0.bytes())});
}

}  // namespace brimlo::membership3
