// The secret store `secrets.enc`: named secrets of the device directory (the
// credentials of storages, the Transmission password), sealed under a key
// derived from the master key and bound to the directory's vault and device.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/crypto.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/secret.h"

namespace brimlo::vault {

struct SecretStore {
  // Each secret under the name its owner chose; ordered by the names' bytes.
  std::map<std::string, SecretText> secrets;

  // An absent `secrets.enc` is an empty store. Every value loaded is
  // registered with the log redaction.
  static Result<SecretStore> load(const std::filesystem::path& dir, const crypto::SecretKey& master,
                                  const Id& vault_id, const Id& device_id);
  // Seals the whole store anew and replaces `secrets.enc`.
  Status save(const std::filesystem::path& dir, const crypto::SecretKey& master, const Id& vault_id,
              const Id& device_id) const;

  json::Value to_json() const;
  static Result<SecretStore> from_json(const json::Value& v);
};

}  // namespace brimlo::vault
