// The vault key epochs this device holds: the vault keys by epoch, the
// device's key-encapsulation key, and the key epochs two devices started at
// once with the record this device follows for each. Kept in `vault-keys.enc`
// (sealed under the master key, bound to this vault and device) and
// `epoch-fork.json` (plain).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/crypto.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/kem.h"
#include "core/record/kinds.h"
#include "core/vault/sealed_file.h"

namespace brimlo::engine::membership {

inline constexpr vault::SealedFile kVaultKeysFile{"vault-keys.enc", "local-vault-keys"};
inline constexpr std::string_view kEpochForkFile = "epoch-fork.json";

struct EpochForks {
  std::map<uint32_t, std::set<Id>> found;  // epochs written twice, by their writers
  std::map<uint32_t, Id> kept;             // the writer followed for each

  // Epochs of `found` without a kept writer, ascending.
  std::vector<uint32_t> unresolved() const;
  // Missing, unreadable or malformed: no forks.
  static EpochForks load(const std::filesystem::path& home);
  Status save(const std::filesystem::path& home) const;

  json::Value to_json() const;
  static Result<EpochForks> from_json(const json::Value& v);
  friend bool operator==(const EpochForks&, const EpochForks&) = default;
};

struct VaultEpochs {
  std::map<uint32_t, crypto::SecretKey> keys;
  EpochForks forks;
  std::optional<kem::DecapsKey> kem;

  // A new vault's epochs: {0: key} and a fresh decapsulation key.
  static VaultEpochs genesis(const crypto::SecretKey& key);
  // Without `vault-keys.enc`, the master key stands as epoch 0 and there is no
  // decapsulation key; nothing is written. Only a file that does not exist
  // reads as absent: any other failure to read it fails the load.
  static Result<VaultEpochs> load(const std::filesystem::path& home, const crypto::SecretKey& master,
                                  const Id& vault_id, const Id& device_id);
  // Replaces `vault-keys.enc` with a fresh nonce.
  Status save(const std::filesystem::path& home, const crypto::SecretKey& master, const Id& vault_id,
              const Id& device_id) const;

  // The highest epoch held, 0 when none.
  uint32_t current() const { return keys.empty() ? 0 : keys.rbegin()->first; }
};

// After an adoption: `written_twice` (epoch to the devices that wrote it)
// replaces `found`; each epoch without a choice keeps its greatest writer, so
// that every device settles on the same record unasked. Writes
// `epoch-fork.json` when anything changed, then refuses while an epoch stays
// unresolved.
Status update_forks(const std::filesystem::path& home, EpochForks& forks,
                    const std::map<uint32_t, std::set<record::Id16>>& written_twice);

// Whether the file's metadata can be read; only a file that does not exist is
// absent, any other failure is the system's error.
Result<bool> file_exists(const std::filesystem::path& path);

}  // namespace brimlo::engine::membership
