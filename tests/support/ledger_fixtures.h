// A writer of older-format ledger files, for tests only: nothing in the system
// writes batches or checkpoints any more, so tests make their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/ledger/events.h"
#include "core/ledger/view.h"

namespace brimlo::testing {

// The JSON text of a batch body.
std::string batch_body(const ledger::Batch& b);

// A batch file: the body sealed under `key` for the envelope's device and seq.
// `sealed_device` and `sealed_seq` override what the sealing is bound to.
struct BatchFile {
  std::string key_id = "ledger";
  std::string device;
  uint64_t seq = 0;
  std::string body;  // plaintext
  bool omit_key_id = false;
};
std::string seal_batch_file(const BatchFile& f, const crypto::SecretKey& key);
// A batch file for `b` itself.
std::string seal_batch(const ledger::Batch& b, const crypto::SecretKey& key, std::string_view key_id = "ledger");

// A checkpoint file of `view` at the device's `seq`, body compressed with zstd.
std::string seal_checkpoint(std::string_view device, uint64_t seq, std::string_view head_hash,
                            const ledger::LedgerView& view, const crypto::SecretKey& key,
                            std::string_view key_id = "ledger");
// As above with a body of the caller's choosing (already JSON, not yet compressed).
std::string seal_checkpoint_body(std::string_view device, uint64_t seq, std::string_view head_hash,
                                 std::string_view body, const crypto::SecretKey& key, std::string_view key_id);

}  // namespace brimlo::testing
