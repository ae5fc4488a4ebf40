#include "core/engine/membership_epochs.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/env/files.h"
#include "core/hex.h"
#include "core/logging/redact.h"
#include "core/numbers.h"
#include "core/util.h"

namespace brimlo::engine::membership {
namespace {

constexpr std::string_view kForkFields[] = {"found", "kept"};
constexpr std::string_view kEpochFileFields[] = {"keys", "kem_hex"};

Result<uint32_t> epoch_key(std::string_view text) {
  return BRIMLO_TRY(numbers::parse_unsigned(text, UINT32_MAX));
}

Result<VaultEpochs> parse_epoch_file(const json::Value& doc, const crypto::SecretKey& master) {
  auto f = BRIMLO_TRY(json::Fields::open(doc, "struct EpochFile", kEpochFileFields));
  const json::Value* keys = BRIMLO_TRY(f.required("keys"));
  if (!keys->is_object()) return json::invalid_type(*keys, "a map");
  VaultEpochs out;
  for (const auto& [name, value] : json::members(*keys)) {
    uint32_t epoch = BRIMLO_TRY(epoch_key(name));
    if (!value->is_string()) return json::invalid_type(*value, "a string");
    crypto::SecretKey key = BRIMLO_TRY(crypto::SecretKey::from_hex(value->get_ref<const std::string&>()));
    logging::redact::register_key(key.bytes());
    out.keys.insert_or_assign(epoch, std::move(key));
  }
  // A file that lists keys keeps them as they are; an empty one falls back.
  if (out.keys.empty()) out.keys.emplace(0, master.clone());
  SecretText kem_hex;
  BRIMLO_TRY(f.req("kem_hex", kem_hex));
  if (!kem_hex.empty()) {
    auto bytes = BRIMLO_TRY(hex::decode(kem_hex.view()));
    SecretBytes secret = vault::take_secret(std::move(bytes));
    out.kem.emplace(BRIMLO_TRY(kem::DecapsKey::from_bytes(secret.span())));
  }
  return out;
}

}  // namespace

Result<bool> file_exists(const std::filesystem::path& path) {
  struct stat st {};
  int rc = env::file_calls().stat(path.c_str(), &st);
  if (rc == 0) return true;
  if (rc == -ENOENT) return false;
  return Error::os(-rc);
}

std::vector<uint32_t> EpochForks::unresolved() const {
  std::vector<uint32_t> out;
  for (const auto& [epoch, writers] : found)
    if (!kept.contains(epoch)) out.push_back(epoch);
  return out;
}

json::Value EpochForks::to_json() const {
  json::Value v = json::Value::object();
  json::Value f = json::Value::object();
  for (const auto& [epoch, ids] : found) {
    json::Value list = json::Value::array();
    for (const auto& id : ids) list.push_back(id.str());
    f[std::to_string(epoch)] = std::move(list);
  }
  json::Value k = json::Value::object();
  for (const auto& [epoch, id] : kept) k[std::to_string(epoch)] = id.str();
  v["found"] = std::move(f);
  v["kept"] = std::move(k);
  return v;
}

Result<EpochForks> EpochForks::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct EpochForks", kForkFields));
  std::map<std::string, std::set<Id>> found;
  std::map<std::string, Id> kept;
  BRIMLO_TRY(f.req("found", found));
  BRIMLO_TRY(f.req("kept", kept));
  EpochForks out;
  for (auto& [name, ids] : found) out.found.emplace(BRIMLO_TRY(epoch_key(name)), std::move(ids));
  for (auto& [name, id] : kept) out.kept.emplace(BRIMLO_TRY(epoch_key(name)), std::move(id));
  return out;
}

EpochForks EpochForks::load(const std::filesystem::path& home) {
  auto forks = util::read_json<EpochForks>(home / kEpochForkFile);
  return forks.ok() ? std::move(forks).value() : EpochForks{};
}

Status EpochForks::save(const std::filesystem::path& home) const { return util::write_json(home / kEpochForkFile, *this); }

VaultEpochs VaultEpochs::genesis(const crypto::SecretKey& key) {
  VaultEpochs out;
  logging::redact::register_key(key.bytes());
  out.keys.emplace(0, key.clone());
  out.kem.emplace(kem::DecapsKey::generate());
  return out;
}

Result<VaultEpochs> VaultEpochs::load(const std::filesystem::path& home, const crypto::SecretKey& master,
                                      const Id& vault_id, const Id& device_id) {
  EpochForks forks = EpochForks::load(home);
  if (!BRIMLO_TRY(file_exists(home / kVaultKeysFile.name))) {
    VaultEpochs out;
    out.keys.emplace(0, master.clone());
    out.forks = std::move(forks);
    return out;
  }
  auto doc = BRIMLO_TRY(vault::open_sealed_json(home, kVaultKeysFile, master, {vault_id, device_id},
                                                "open vault-keys.enc"));
  if (!doc) return Error::os(ENOENT);  // removed between the two looks
  auto parsed = parse_epoch_file(*doc, master);
  json::wipe(*doc);
  VaultEpochs out = BRIMLO_TRY(std::move(parsed));
  out.forks = std::move(forks);
  return out;
}

Status VaultEpochs::save(const std::filesystem::path& home, const crypto::SecretKey& master, const Id& vault_id,
                         const Id& device_id) const {
  json::Value doc = json::Value::object();
  json::Value k = json::Value::object();
  for (const auto& [epoch, key] : keys) k[std::to_string(epoch)] = key.to_hex();
  doc["keys"] = std::move(k);
  if (kem) {
    SecretBytes bytes = kem->to_bytes();
    doc["kem_hex"] = hex::encode(bytes.span());
  } else {
    doc["kem_hex"] = "";
  }
  return vault::save_sealed_json(home, kVaultKeysFile, master, {vault_id, device_id}, std::move(doc));
}

Status update_forks(const std::filesystem::path& home, EpochForks& forks,
                    const std::map<uint32_t, std::set<record::Id16>>& written_twice) {
  std::map<uint32_t, std::set<Id>> found;
  for (const auto& [epoch, devices] : written_twice) {
    auto& ids = found[epoch];
    for (const auto& d : devices) ids.insert(Id::from_text_unchecked(hex::encode(d)));
  }
  bool changed = found != forks.found;
  forks.found = std::move(found);
  for (const auto& [epoch, ids] : forks.found) {
    if (forks.kept.contains(epoch) || ids.empty()) continue;
    forks.kept.emplace(epoch, *ids.rbegin());
    changed = true;
  }
  if (changed) BRIMLO_TRY(forks.save(home));
  auto open = forks.unresolved();
  if (!open.empty())
    return Error::fmt("two devices wrote key epoch {} at once; keep one first "
                      "(`brimlo device resolve-epoch {} --keep <device>`)",
                      open.front(), open.front());
  return {};
}

}  // namespace brimlo::engine::membership
