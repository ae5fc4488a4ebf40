#include "tests/support/ledger_fixtures.h"

#include "core/hex.h"
#include "core/ledger/checkpoint.h"
#include "core/ledger/view_json.h"
#include "core/record/writer.h"

namespace brimlo::testing {
namespace {

std::string envelope(json::Value v, const crypto::Bytes& sealed) {
  v["body_hex"] = hex::encode(sealed);
  v["hash"] = std::string(64, '0');
  v["sig_hex"] = "00";
  return json::pretty(v);
}

}  // namespace

std::string batch_body(const ledger::Batch& b) {
  json::Value v = json::Value::object();
  v["device"] = b.device;
  v["seq"] = b.seq;
  v["prev"] = b.prev ? json::Value(*b.prev) : json::Value(nullptr);
  v["lamport"] = b.lamport;
  v["created_utc"] = b.created_utc;
  v["events"] = json::Value::array();
  for (const auto& e : b.events) v["events"].push_back(ledger::event_to_json(e));
  v["seen"] = json::Value::object();
  for (const auto& [d, s] : b.seen) v["seen"][d.str()] = s;
  return json::compact(v);
}

std::string seal_batch_file(const BatchFile& f, const crypto::SecretKey& key) {
  auto sealed = crypto::encrypt(key.bytes(), ledger::batch_aad(f.device, f.seq), crypto::as_bytes(f.body));
  json::Value v = json::Value::object();
  v["format_version"] = 2;
  v["sig_alg"] = "ed25519";
  if (!f.omit_key_id) v["key_id"] = f.key_id;
  v["device"] = f.device;
  v["seq"] = f.seq;
  return envelope(std::move(v), *sealed);
}

std::string seal_batch(const ledger::Batch& b, const crypto::SecretKey& key, std::string_view key_id) {
  return seal_batch_file({std::string(key_id), b.device.str(), b.seq, batch_body(b)}, key);
}

std::string seal_checkpoint_body(std::string_view device, uint64_t seq, std::string_view head_hash,
                                 std::string_view body, const crypto::SecretKey& key, std::string_view key_id) {
  auto compressed = record::RecordWriter::compress(crypto::as_bytes(body));
  auto sealed = crypto::encrypt(key.bytes(), ledger::SignedCheckpoint::body_aad(device, seq, head_hash), *compressed);
  json::Value v = json::Value::object();
  v["format_version"] = 2;
  v["sig_alg"] = "ed25519";
  v["key_id"] = std::string(key_id);
  v["device"] = std::string(device);
  v["seq"] = seq;
  v["head_hash"] = std::string(head_hash);
  return envelope(std::move(v), *sealed);
}

std::string seal_checkpoint(std::string_view device, uint64_t seq, std::string_view head_hash,
                            const ledger::LedgerView& view, const crypto::SecretKey& key, std::string_view key_id) {
  std::string body = fmt::format(R"({{"device":"{}","seq":{},"head_hash":"{}","created_utc":1,"view":{}}})", device,
                                 seq, head_hash, ledger::encode_view(view));
  return seal_checkpoint_body(device, seq, head_hash, body, key, key_id);
}

}  // namespace brimlo::testing
