// The journal of key epochs this device started and has not finished handing
// out, sealed in `state/pending-keys3.enc`, so that the next membership run
// can finish them after an interruption. The file exists only while it lists
// at least one entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/crypto.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/membership3/epochs.h"
#include "core/vault/sealed_file.h"

namespace brimlo::engine::membership {

inline constexpr vault::SealedFile kPendingKeysFile{"state/pending-keys3.enc", "local-pending-keys"};

// A new vault key epoch, with the devices it goes to.
struct PendingVaultKey {
  uint32_t epoch = 0;
  crypto::SecretKey k3{std::array<uint8_t, 32>{}};
  std::vector<std::pair<record::Id16, uint64_t>> targets;
  bool wipe = false;
  std::optional<membership3::DeviceCuts> cuts;

  friend bool operator==(const PendingVaultKey&, const PendingVaultKey&) = default;
};

// A new key epoch of one folder.
struct PendingFolderKey {
  record::Id16 folder{};
  uint32_t epoch = 0;
  crypto::SecretKey k9{std::array<uint8_t, 32>{}};
  crypto::SecretKey k11{std::array<uint8_t, 32>{}};

  friend bool operator==(const PendingFolderKey&, const PendingFolderKey&) = default;
};

using PendingKey = std::variant<PendingVaultKey, PendingFolderKey>;

PendingKey clone(const PendingKey& entry);
// The journal's compact JSON form; the text holds keys, so callers wipe it.
json::Value to_json(const std::vector<PendingKey>& entries);
Result<std::vector<PendingKey>> pending_keys_from_json(const json::Value& v);

// The entries in the order they were added; a file that does not exist is an
// empty journal, any other read failure an error, and one that does not open
// fails with "open pending-keys3.enc".
Result<std::vector<PendingKey>> load_pending_keys(const std::filesystem::path& home, const crypto::SecretKey& master,
                                                   const Id& vault_id, const Id& device_id);
// Adds the entry (unless an equal one is listed) or removes every equal one,
// then rewrites the file whole, or deletes it when nothing is left. A journal
// that does not load is never overwritten.
Status update_pending_keys(const std::filesystem::path& home, const crypto::SecretKey& master, const Id& vault_id,
                           const Id& device_id, const PendingKey& entry, bool add);

}  // namespace brimlo::engine::membership
