// The sealed local file form of `keyring.enc` and `secrets.enc`: a 24-byte
// nonce, the XChaCha20-Poly1305 ciphertext and the tag, under a key derived
// from the master key, bound to the directory's vault and device ids. No
// header and no hex: a file copied from another device directory does not open.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/crypto.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/secret.h"

namespace brimlo::vault {

struct SealedFile {
  std::string_view name;   // the file's name in the device directory
  std::string_view label;  // its key-derivation and associated-data label
};
inline constexpr SealedFile kKeyringFile{"keyring.enc", "local-keyring"};
inline constexpr SealedFile kSecretsFile{"secrets.enc", "storage-secrets"};

// The directory's vault and device, whose id texts bind every sealed file.
struct Binding {
  const Id& vault_id;
  const Id& device_id;
};

// The file's plaintext, or nothing when the file's metadata cannot be read
// (above all when it does not exist). A read error is the system's, bare; an
// opening error gets `open_context` when one is given.
Result<std::optional<SecretBytes>> open_sealed_file(const std::filesystem::path& dir, SealedFile file,
                                                    const crypto::SecretKey& master, Binding ids,
                                                    std::string_view open_context = {});

// Seals the plaintext with a fresh nonce and replaces the file atomically.
Status save_sealed_file(const std::filesystem::path& dir, SealedFile file, const crypto::SecretKey& master,
                        Binding ids, std::span<const uint8_t> plaintext);

// The same with a JSON document as plaintext (compact when saved). The
// plaintext bytes are wiped; the document is the caller's to wipe (json::wipe).
Result<std::optional<json::Value>> open_sealed_json(const std::filesystem::path& dir, SealedFile file,
                                                    const crypto::SecretKey& master, Binding ids,
                                                    std::string_view open_context = {});
// Wipes the document once it is sealed.
Status save_sealed_json(const std::filesystem::path& dir, SealedFile file, const crypto::SecretKey& master,
                        Binding ids, json::Value doc);

// The parts of the operations above, for tests and other sealed forms.
crypto::Bytes sealed_file_aad(std::string_view label, Binding ids);
Result<SecretBytes> open_sealed(std::span<const uint8_t> sealed, std::string_view label,
                                const crypto::SecretKey& master, Binding ids);

// Takes a decrypted buffer into wiped memory, wiping the original.
SecretBytes take_secret(crypto::Bytes&& plain);

}  // namespace brimlo::vault
