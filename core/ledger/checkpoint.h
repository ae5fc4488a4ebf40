// Batch and checkpoint files of the older ledger: a JSON envelope naming the
// device, the sequence number and the key, around a body sealed with
// XChaCha20-Poly1305 and written as hex.
//
// The sealing binds a body to its envelope (device and seq, and a checkpoint's
// head hash, are in the associated data). `format_version`, `sig_alg`, `hash`
// and `sig_hex` are carried but never examined: this system only reads files
// an earlier version wrote, and trusts them as far as their sealing goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/error.h"
#include "core/json.h"
#include "core/ledger/events.h"
#include "core/ledger/view.h"

namespace brimlo::ledger {

// The key id of a batch file that names none.
std::string_view default_key_id();

struct SignedBatch {
  uint16_t format_version = 0;
  std::string sig_alg;
  std::string key_id;
  Id device;
  uint64_t seq = 0;
  std::string body_hex;
  std::string hash;
  std::string sig_hex;

  static Result<SignedBatch> from_json(const json::Value& v);
  static Result<SignedBatch> parse(std::string_view text);
  // Opens the body with the ledger key its `key_id` names. The signature is not
  // checked: what ties the body to its device is the sealing key.
  Result<Batch> open(const crypto::SecretKey& key) const;
};

struct Checkpoint {
  Id device;
  uint64_t seq = 0;
  std::string head_hash;
  int64_t created_utc = 0;
  LedgerView view;
};

struct SignedCheckpoint {
  uint16_t format_version = 0;
  std::string sig_alg;
  std::string key_id;
  Id device;
  uint64_t seq = 0;
  std::string head_hash;
  std::string body_hex;
  std::string hash;
  std::string sig_hex;

  static Result<SignedCheckpoint> from_json(const json::Value& v);
  static Result<SignedCheckpoint> parse(std::string_view text);
  // Opens, decompresses (at most 1 GiB) and reads the body.
  Result<Checkpoint> open(const crypto::SecretKey& key) const;
  static crypto::Bytes body_aad(std::string_view device, uint64_t seq, std::string_view head_hash);
};

// The associated data of a batch body.
crypto::Bytes batch_aad(std::string_view device, uint64_t seq);

}  // namespace brimlo::ledger
