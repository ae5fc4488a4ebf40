// The older (format-2) ledger view: every device's format-2 ledger folded into
// one view, kept up to date incrementally and sealed into `ledger/view.enc`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/engine/membership_devices.h"
#include "core/error.h"
#include "core/ledger/assembly.h"

namespace brimlo::engine {

// The sealing key of `ledger/view.enc` and its associated data.
std::pair<crypto::SecretKey, std::vector<uint8_t>> view_cache_key(const crypto::SecretKey& master,
                                                                 std::string_view vault_hex,
                                                                 std::string_view device_hex);

struct LegacyViewInputs {
  const std::filesystem::path& home;
  const crypto::SecretKey& master;
  std::string vault_hex;
  // The format-2 key a key id names ("ledger", "ledger@<epoch>", "replica").
  std::function<std::optional<crypto::SecretKey>(std::string_view key_id)> key_for_id;
  const DeviceFacts& facts;  // its device cache gives revocations, viewers and member devices
  std::vector<uint32_t> epochs;  // vault key epochs held
  uint64_t clock = 0;            // the engine's logical clock, read only
  // This device's events not yet committed: shown as its next batch, never cached.
  const std::vector<ledger::Event>& pending;
};

class LegacyView {
 public:
  Result<ledger::LedgerView> view(const ledger::LedgerStore& store, const LegacyViewInputs& in);
  // Forgets the cached view, so that the next one is read or built again.
  void reset();

 private:
  std::mutex mutex_;
  ledger::ViewAssembly assembly_;
};

}  // namespace brimlo::engine
