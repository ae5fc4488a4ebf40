#include "core/vault/secrets.h"

#include "core/logging/redact.h"
#include "core/vault/sealed_file.h"

namespace brimlo::vault {
namespace {
constexpr std::string_view kFields[] = {"secrets"};
}

json::Value SecretStore::to_json() const {
  json::Value map = json::Value::object();
  for (const auto& [name, value] : secrets) map[name] = value.view();
  json::Value v = json::Value::object();
  v["secrets"] = std::move(map);
  return v;
}

Result<SecretStore> SecretStore::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct SecretStore", kFields));
  SecretStore out;
  BRIMLO_TRY(f.req("secrets", out.secrets));
  return out;
}

Result<SecretStore> SecretStore::load(const std::filesystem::path& dir, const crypto::SecretKey& master,
                                      const Id& vault_id, const Id& device_id) {
  auto doc = BRIMLO_TRY(open_sealed_json(dir, kSecretsFile, master, {vault_id, device_id}, "open secrets.enc"));
  if (!doc) return SecretStore{};
  auto store = from_json(*doc);
  json::wipe(*doc);
  if (!store.ok()) return store;
  for (const auto& [name, value] : store->secrets) logging::redact::register_secret(value.view());
  return store;
}

Status SecretStore::save(const std::filesystem::path& dir, const crypto::SecretKey& master, const Id& vault_id,
                         const Id& device_id) const {
  return save_sealed_json(dir, kSecretsFile, master, {vault_id, device_id}, to_json());
}

}  // namespace brimlo::vault
