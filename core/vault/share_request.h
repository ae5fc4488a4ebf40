// Share request codes: how a person who is to receive a shared folder hands
// their public keys, and optionally a name, to the folder's owner.
//
// A code is "bsr1.", the public signing key in hex, ".", the encapsulation key
// in hex and, when there is a name, "." and the name (which may hold dots).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/kem.h"
#include "core/secret.h"
#include "core/signing.h"

namespace brimlo::vault {

inline constexpr std::string_view kShareRequestFile = "share-request.enc";
// The request in the clear, as earlier versions kept it: only read, to seal it.
inline constexpr std::string_view kLegacyShareRequestFile = "share-request.json";

// A parsed code.
struct RequestCode {
  std::vector<uint8_t> verifying_key;  // as the code carries it: 1984 bytes (hybrid) or 32 (legacy)
  kem::EncapsKey encaps_key;
  std::string name;         // trimmed; empty when the code has none
  std::string fingerprint;  // the six words both people compare
  std::array<uint8_t, 16> device_id{};  // the requester's device, named by its signing key
};

// The request's keys, opened.
struct RequestKeys {
  crypto::SigningKey signing;
  kem::DecapsKey decaps;
  std::string name;
};

// This device's pending request: the key pairs a folder is shared to, kept in
// the device directory sealed under the passphrase the user gave for it.
struct ShareRequest {
  std::string kem_alg;
  SecretText secret_hex;   // the 96-byte decapsulation key
  SecretText signing_hex;  // the signing key's byte form; empty in requests older than signing keys
  std::string name;

  json::Value to_json() const;
  static Result<ShareRequest> from_json(const json::Value& v);

  // Makes the request if there is none, adds a signing key to an old one,
  // stores a new name when one is given, and gives the request's code.
  static Result<std::string> code_for_named(const std::filesystem::path& dir, const std::optional<std::string>& name,
                                            std::string_view passphrase);
  // The six words of the stored request, as `parse` gives them for its code.
  static Result<std::string> fingerprint_for(const std::filesystem::path& dir, std::string_view passphrase);
  static Result<RequestKeys> device_keys(const std::filesystem::path& dir, std::string_view passphrase);
  // Nothing when the directory holds no request; an old clear-text request is
  // sealed under the passphrase on the way.
  static Result<std::optional<ShareRequest>> load_opt(const std::filesystem::path& dir, std::string_view passphrase);
  static Result<ShareRequest> load(const std::filesystem::path& dir, std::string_view passphrase);
  // Seals with fresh parameters and nonce; the caller has tested the passphrase.
  Status save(const std::filesystem::path& dir, std::string_view passphrase) const;
  // Deletes both files; what is missing or cannot go is passed over.
  static void clear(const std::filesystem::path& dir);
  Result<RequestKeys> keys() const;

  // Reads a code, or a brimlo:// link that carries one.
  static Result<RequestCode> parse(std::string_view text);
  // The code of the keys' byte forms and a name (already trimmed).
  static std::string code_of(std::span<const uint8_t> verifying_key, std::span<const uint8_t> encaps_key,
                             std::string_view name);
};

}  // namespace brimlo::vault
