#include "core/engine/membership_pending.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/engine/membership_epochs.h"
#include "core/membership3/epochs_json.h"

namespace brimlo::engine::membership {
namespace {

constexpr std::string_view kVaultFields[] = {"epoch", "k3", "targets", "wipe", "cuts"};
constexpr std::string_view kFolderFields[] = {"folder", "epoch", "k9", "k11"};
constexpr std::string_view kVariants[] = {"Vault", "Folder"};

template <size_t N>
json::Value bytes_json(const std::array<uint8_t, N>& b) {
  json::Value v = json::Value::array();
  for (uint8_t x : b) v.push_back(x);
  return v;
}

Result<crypto::SecretKey> key_from(const json::Fields& f, std::string_view name) {
  std::array<uint8_t, 32> b{};
  BRIMLO_TRY(f.req(name, b));
  crypto::SecretKey key(b);
  secure_wipe(b.data(), b.size());
  return key;
}

json::Value entry_json(const PendingKey& entry) {
  json::Value body = json::Value::object();
  if (const auto* v = std::get_if<PendingVaultKey>(&entry)) {
    body["epoch"] = v->epoch;
    body["k3"] = bytes_json(v->k3.bytes());
    json::Value targets = json::Value::array();
    for (const auto& [device, n] : v->targets) targets.push_back(json::Value::array({bytes_json(device), n}));
    body["targets"] = std::move(targets);
    body["wipe"] = v->wipe;
    body["cuts"] = membership3::cuts_to_json(v->cuts);
    return json::Value::object({{"Vault", std::move(body)}});
  }
  const auto& f = std::get<PendingFolderKey>(entry);
  body["folder"] = bytes_json(f.folder);
  body["epoch"] = f.epoch;
  body["k9"] = bytes_json(f.k9.bytes());
  body["k11"] = bytes_json(f.k11.bytes());
  return json::Value::object({{"Folder", std::move(body)}});
}

Result<PendingKey> entry_from(const json::Value& v) {
  json::Tagged tag = BRIMLO_TRY(json::tagged(v));
  const json::Value* body = nullptr;
  if (tag.name == "Vault" || tag.name == "Folder") body = BRIMLO_TRY(tag.payload());
  if (tag.name == "Vault") {
    auto f = BRIMLO_TRY(json::Fields::open(*body, "struct Vault", kVaultFields));
    PendingVaultKey out;
    BRIMLO_TRY(f.req("epoch", out.epoch));
    out.k3 = BRIMLO_TRY(key_from(f, "k3"));
    const json::Value* targets = BRIMLO_TRY(f.required("targets"));
    if (!targets->is_array()) return json::invalid_type(*targets, "a sequence");
    for (const auto& t : *targets) {
      if (!t.is_array()) return json::invalid_type(t, "a tuple of size 2");
      if (t.size() != 2) return Error::fmt("invalid length {}, expected a tuple of size 2", t.size());
      std::pair<record::Id16, uint64_t> target;
      BRIMLO_TRY(json::read_into(t[0], target.first));
      BRIMLO_TRY(json::read_into(t[1], target.second));
      out.targets.push_back(target);
    }
    BRIMLO_TRY(f.req("wipe", out.wipe));
    if (const json::Value* cuts = BRIMLO_TRY(f.find("cuts"))) out.cuts = BRIMLO_TRY(membership3::cuts_from_json(*cuts));
    return PendingKey(std::move(out));
  }
  if (tag.name == "Folder") {
    auto f = BRIMLO_TRY(json::Fields::open(*body, "struct Folder", kFolderFields));
    PendingFolderKey out;
    BRIMLO_TRY(f.req("folder", out.folder));
    BRIMLO_TRY(f.req("epoch", out.epoch));
    out.k9 = BRIMLO_TRY(key_from(f, "k9"));
    out.k11 = BRIMLO_TRY(key_from(f, "k11"));
    return PendingKey(std::move(out));
  }
  return json::unknown_variant(tag.name, kVariants);
}

}  // namespace

PendingKey clone(const PendingKey& entry) {
  if (const auto* v = std::get_if<PendingVaultKey>(&entry))
    return PendingVaultKey{v->epoch, v->k3.clone(), v->targets, v->wipe, v->cuts};
  const auto& f = std::get<PendingFolderKey>(entry);
  return PendingFolderKey{f.folder, f.epoch, f.k9.clone(), f.k11.clone()};
}

json::Value to_json(const std::vector<PendingKey>& entries) {
  json::Value out = json::Value::array();
  for (const auto& e : entries) out.push_back(entry_json(e));
  return out;
}

Result<std::vector<PendingKey>> pending_keys_from_json(const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<PendingKey> out;
  for (const auto& e : v) out.push_back(BRIMLO_TRY(entry_from(e)));
  return out;
}

Result<std::vector<PendingKey>> load_pending_keys(const std::filesystem::path& home, const crypto::SecretKey& master,
                                                   const Id& vault_id, const Id& device_id) {
  if (!BRIMLO_TRY(file_exists(home / kPendingKeysFile.name))) return std::vector<PendingKey>{};
  auto doc = BRIMLO_TRY(vault::open_sealed_json(home, kPendingKeysFile, master, {vault_id, device_id},
                                                "open pending-keys3.enc"));
  if (!doc) return Error::os(ENOENT);  // removed between the two looks
  auto entries = pending_keys_from_json(*doc);
  json::wipe(*doc);
  return entries;
}

Status update_pending_keys(const std::filesystem::path& home, const crypto::SecretKey& master, const Id& vault_id,
                           const Id& device_id, const PendingKey& entry, bool add) {
  std::vector<PendingKey> entries = BRIMLO_TRY(load_pending_keys(home, master, vault_id, device_id));
  bool listed = std::find(entries.begin(), entries.end(), entry) != entries.end();
  if (add == listed) return {};
  if (add) {
    entries.push_back(clone(entry));
  } else {
    std::erase(entries, entry);
  }
  std::filesystem::path path = home / kPendingKeysFile.name;
  if (entries.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return Error::os(ec.value());
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Error::os(ec.value());
  return vault::save_sealed_json(home, kPendingKeysFile, master, {vault_id, device_id}, to_json(entries));
}

}  // namespace brimlo::engine::membership
