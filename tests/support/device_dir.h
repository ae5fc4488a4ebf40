// A prepared device directory: `vault.json`, `keys.enc`, `keyring.enc` and
// `secrets.enc` made from fixed keys. Tests that need the keys take them from
// `keys()` instead of unlocking, which costs an Argon2id run of 64 MiB.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/vault/keys.h"
#include "core/vault/records.h"
#include "core/vault/sealed_file.h"

namespace brimlo::testing {

struct PreparedDevice {
  // Composed (NFC) form; "e\u0300" typed apart is the same passphrase.
  static constexpr std::string_view kPassphrase = "cr\u00e8me br\u00fbl\u00e9e for breakfast";
  // The folder in the keyring: epochs 0, 1 and 2 held here.
  static constexpr std::string_view kFolderId = "f01de4f01de4f01de4f01de4f01de400";
  static constexpr std::string_view kFolderName = "Documents";
  // The one entry of the secret store.
  static constexpr std::string_view kSecretName = "s3:bucket";
  static constexpr std::string_view kSecretValue = "wJalrXUtnFEMI-K7MDENG-bPxRfiCY";

  std::filesystem::path dir;
  vault::LocalVault vault;

  // The keys sealed in `keys.enc`, made without unlocking.
  vault::Keys keys() const;
  // The plaintext of a sealed file in `in` (default: `dir`), opened for this device.
  std::string plaintext(vault::SealedFile file, const std::filesystem::path& in = {}) const;
};

// Writes the prepared device directory into `dir` (created when missing).
PreparedDevice prepare_device(const std::filesystem::path& dir);

}  // namespace brimlo::testing
