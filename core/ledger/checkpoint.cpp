#include "core/ledger/checkpoint.h"

#include <array>

#include "core/hex.h"
#include "core/ledger/view_json.h"
#include "core/record/body.h"

namespace brimlo::ledger {
namespace {

constexpr std::string_view kBatchFields[] = {"format_version", "sig_alg", "key_id",   "device",
                                             "seq",            "body_hex", "hash",    "sig_hex"};
constexpr std::string_view kCheckpointFields[] = {"format_version", "sig_alg", "key_id", "device", "seq",
                                                  "head_hash",      "body_hex", "hash",  "sig_hex"};
constexpr std::string_view kBodyFields[] = {"device", "seq", "head_hash", "created_utc", "view"};
constexpr uint64_t kMaxCheckpointBody = uint64_t{1} << 30;

std::array<uint8_t, 8> le64(uint64_t v) {
  std::array<uint8_t, 8> out{};
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

Result<crypto::Bytes> unseal(const std::string& body_hex, const crypto::SecretKey& key, const crypto::Bytes& aad) {
  auto sealed = BRIMLO_TRY(hex::decode(body_hex));
  return crypto::decrypt(key.bytes(), aad, sealed);
}

std::string_view as_text(const crypto::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

std::string_view default_key_id() { return "ledger"; }

crypto::Bytes batch_aad(std::string_view device, uint64_t seq) {
  auto n = le64(seq);
  return crypto::aad_for_format(3, "ledger-batch", {crypto::as_bytes(device), n});
}

crypto::Bytes SignedCheckpoint::body_aad(std::string_view device, uint64_t seq, std::string_view head_hash) {
  auto n = le64(seq);
  return crypto::aad_for_format(3, "ledger-checkpoint", {crypto::as_bytes(device), n, crypto::as_bytes(head_hash)});
}

Result<SignedBatch> SignedBatch::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct SignedBatch", kBatchFields));
  SignedBatch b;
  b.key_id = std::string(default_key_id());
  BRIMLO_TRY(f.req("format_version", b.format_version));
  BRIMLO_TRY(f.req("sig_alg", b.sig_alg));
  BRIMLO_TRY(f.opt("key_id", b.key_id));
  BRIMLO_TRY(f.req("device", b.device));
  BRIMLO_TRY(f.req("seq", b.seq));
  BRIMLO_TRY(f.req("body_hex", b.body_hex));
  BRIMLO_TRY(f.req("hash", b.hash));
  BRIMLO_TRY(f.req("sig_hex", b.sig_hex));
  return b;
}

Result<SignedBatch> SignedBatch::parse(std::string_view text) {
  auto v = BRIMLO_TRY(json::parse(text));
  return from_json(v);
}

Result<Batch> SignedBatch::open(const crypto::SecretKey& key) const {
  auto plain = BRIMLO_TRY(unseal(body_hex, key, batch_aad(device.str(), seq)));
  Batch b = BRIMLO_TRY(Batch::parse(as_text(plain)));
  if (b.device != device || b.seq != seq) return Error("batch body does not match its envelope", ErrorKind::InvalidData);
  return b;
}

Result<SignedCheckpoint> SignedCheckpoint::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct SignedCheckpoint", kCheckpointFields));
  SignedCheckpoint c;
  BRIMLO_TRY(f.req("format_version", c.format_version));
  BRIMLO_TRY(f.req("sig_alg", c.sig_alg));
  BRIMLO_TRY(f.req("key_id", c.key_id));
  BRIMLO_TRY(f.req("device", c.device));
  BRIMLO_TRY(f.req("seq", c.seq));
  BRIMLO_TRY(f.req("head_hash", c.head_hash));
  BRIMLO_TRY(f.req("body_hex", c.body_hex));
  BRIMLO_TRY(f.req("hash", c.hash));
  BRIMLO_TRY(f.req("sig_hex", c.sig_hex));
  return c;
}

Result<SignedCheckpoint> SignedCheckpoint::parse(std::string_view text) {
  auto v = BRIMLO_TRY(json::parse(text));
  return from_json(v);
}

Result<Checkpoint> SignedCheckpoint::open(const crypto::SecretKey& key) const {
  auto plain = BRIMLO_TRY(unseal(body_hex, key, body_aad(device.str(), seq, head_hash)));
  auto text = BRIMLO_TRY(record::decompress_limited(plain, kMaxCheckpointBody));
  auto v = BRIMLO_TRY(json::parse(as_text(text)));
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct Checkpoint", kBodyFields));
  Checkpoint c;
  BRIMLO_TRY(f.req("device", c.device));
  BRIMLO_TRY(f.req("seq", c.seq));
  BRIMLO_TRY(f.req("head_hash", c.head_hash));
  BRIMLO_TRY(f.req("created_utc", c.created_utc));
  const json::Value* view = BRIMLO_TRY(f.required("view"));
  c.view = BRIMLO_TRY(decode_view(*view));
  if (c.device != device || c.seq != seq || c.head_hash != head_hash)
    return Error("checkpoint body does not match its envelope", ErrorKind::InvalidData);
  return c;
}

}  // namespace brimlo::ledger
