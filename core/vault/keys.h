// The key file `keys.enc`: the device's master key and signing key, sealed
// under a key that Argon2id derives from the passphrase, bound to the vault
// and device named by the directory's `vault.json`. Opening it is unlocking.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/passphrase.h"
#include "core/signing.h"

namespace brimlo::vault {

inline constexpr std::string_view kKeysFile = "keys.enc";

// A passphrase-sealed file: the Argon2id parameters and the sealed blob in hex.
struct KeyFile {
  crypto::PassphraseParams params;
  std::string blob_hex;

  json::Value to_json() const;
  static Result<KeyFile> from_json(const json::Value& v);
};

struct Keys {
  crypto::SecretKey master;
  crypto::SigningKey signing;

  // Unlocks `keys.enc`. A passphrase typed in another Unicode form still
  // opens it; a failed load changes nothing on disk.
  static Result<Keys> load(const std::filesystem::path& dir, std::string_view passphrase, const Id& vault_id,
                           const Id& device_id);
  // Seals the keys under the passphrase with fresh parameters and writes `keys.enc`.
  Status save(const std::filesystem::path& dir, std::string_view passphrase, const Id& vault_id,
              const Id& device_id) const;
  // Hands both keys to the log redaction; load and save already do.
  void register_for_log() const;
};

// The associated data of `keys.enc`.
crypto::Bytes key_file_aad(const Id& vault_id, const Id& device_id);

}  // namespace brimlo::vault
