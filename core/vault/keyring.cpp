#include "core/vault/keyring.h"
#include "core/json_write.h"

#include <charconv>


namespace brimlo::vault {
namespace {

constexpr std::string_view kBackupFields[] = {"source_device", "source_path", "retention_days", "created_utc"};
constexpr std::string_view kRecordFields[] = {
    "folder_id",  "name",      "key_hex",      "k11_hex",   "created_by",  "created_utc",
    "shared",     "policy",    "policy_updated_utc", "placement", "placement_updated_utc",
    "strongroom", "removed_utc", "epoch_keys", "backup"};
constexpr std::string_view kKeyringFields[] = {"folders", "converting"};

// Epochs are the member names, in decimal.
Status read_epoch_keys(const json::Value& v, std::map<uint32_t, SecretText>& out) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  for (const auto& [name, text] : json::members(v)) {
    uint32_t epoch = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), epoch);
    if (ec != std::errc() || end != name.data() + name.size() || name.empty())
      return Error(fmt::format("invalid value: string {}, expected u32", json::Value(std::string(name)).dump()),
                   ErrorKind::InvalidData);
    SecretText key;
    BRIMLO_TRY(json::read_into(*text, key));
    out.insert_or_assign(epoch, std::move(key));
  }
  return {};
}

bool matches(const FolderRecord& r, std::string_view text) {
  const std::string& id = r.folder_id.str();
  return r.name == text || id == text || (text.size() >= 8 && std::string_view(id).starts_with(text));
}

const FolderRecord* find_where(const std::map<Id, FolderRecord>& folders, std::string_view text, bool backups) {
  for (const auto& [id, r] : folders)
    if (r.live() && r.is_backup() == backups && matches(r, text)) return &r;
  return nullptr;
}

}  // namespace

json::Value BackupInfo::to_json() const {
  json::Value v = json::Value::object();
  v["source_device"] = source_device;
  v["source_path"] = source_path;
  v["retention_days"] = retention_days;
  v["created_utc"] = created_utc;
  return v;
}

Result<BackupInfo> BackupInfo::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct BackupInfo", kBackupFields));
  BackupInfo out;
  BRIMLO_TRY(f.req("source_device", out.source_device));
  BRIMLO_TRY(f.req("source_path", out.source_path));
  BRIMLO_TRY(f.req("retention_days", out.retention_days));
  BRIMLO_TRY(f.req("created_utc", out.created_utc));
  return out;
}

std::optional<policy::Policy> FolderRecord::effective_policy() const {
  policy::Policy p = policy ? *policy : policy::Policy::folder_default();
  bool asks = p.min_copies != 0 || p.verified_within_days.has_value();
  for (const auto& [place, n] : p.min_per_place) asks = asks || n != 0;
  if (!asks) return std::nullopt;
  return p;
}

json::Value FolderRecord::to_json() const {
  json::Value v = json::Value::object();
  v["folder_id"] = folder_id.str();
  v["name"] = name;
  v["key_hex"] = key_hex.view();
  if (!k11_hex.empty()) v["k11_hex"] = k11_hex.view();
  v["created_by"] = created_by;
  v["created_utc"] = created_utc;
  v["shared"] = shared;
  v["policy"] = policy ? policy->to_json() : json::Value(nullptr);
  v["policy_updated_utc"] = policy_updated_utc;
  if (placement) v["placement"] = placement->to_json();
  if (placement_updated_utc != 0) v["placement_updated_utc"] = placement_updated_utc;
  v["strongroom"] = strongroom ? strongroom->to_json() : json::Value(nullptr);
  v["removed_utc"] = removed_utc;
  if (!epoch_keys.empty()) {
    json::Value epochs = json::Value::object();
    for (const auto& [epoch, key] : epoch_keys) epochs[std::to_string(epoch)] = key.view();
    v["epoch_keys"] = std::move(epochs);
  }
  if (backup) v["backup"] = backup->to_json();
  return v;
}

Result<FolderRecord> FolderRecord::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct FolderRecord", kRecordFields));
  FolderRecord out;
  BRIMLO_TRY(f.req("folder_id", out.folder_id));
  BRIMLO_TRY(f.req("name", out.name));
  BRIMLO_TRY(f.req("key_hex", out.key_hex));
  BRIMLO_TRY(f.opt("k11_hex", out.k11_hex));
  BRIMLO_TRY(f.req("created_by", out.created_by));
  BRIMLO_TRY(f.req("created_utc", out.created_utc));
  BRIMLO_TRY(f.opt("shared", out.shared));
  BRIMLO_TRY(f.opt("policy", out.policy));
  BRIMLO_TRY(f.opt("policy_updated_utc", out.policy_updated_utc));
  BRIMLO_TRY(f.opt("placement", out.placement));
  BRIMLO_TRY(f.opt("placement_updated_utc", out.placement_updated_utc));
  BRIMLO_TRY(f.opt("strongroom", out.strongroom));
  BRIMLO_TRY(f.opt("removed_utc", out.removed_utc));
  if (const json::Value* epochs = BRIMLO_TRY(f.find("epoch_keys"))) BRIMLO_TRY(read_epoch_keys(*epochs, out.epoch_keys));
  BRIMLO_TRY(f.opt("backup", out.backup));
  return out;
}

const FolderRecord* Keyring::find(std::string_view text) const { return find_where(folders, text, false); }
const FolderRecord* Keyring::find_backup(std::string_view text) const { return find_where(folders, text, true); }

json::Value Keyring::to_json() const {
  json::Value v = json::Value::object();
  v["folders"] = json::object_of(folders);
  if (!converting.empty()) v["converting"] = json::object_of(converting);
  return v;
}

Result<Keyring> Keyring::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct Keyring", kKeyringFields));
  std::map<std::string, FolderRecord> folders;
  std::map<std::string, strongroom::Conversion> converting;
  BRIMLO_TRY(f.req("folders", folders));
  BRIMLO_TRY(f.opt("converting", converting));
  Keyring out;
  for (auto& [id, r] : folders) out.folders.emplace(Id::from_text_unchecked(id), std::move(r));
  for (auto& [id, c] : converting) out.converting.emplace(Id::from_text_unchecked(id), std::move(c));
  return out;
}

}  // namespace brimlo::vault

namespace brimlo::strongroom {
namespace {
constexpr std::string_view kConversionFields[] = {"old", "new_folder", "info", "switched"};
}

json::Value Conversion::to_json() const {
  json::Value v = json::Value::object();
  v["old"] = old.to_json();
  v["new_folder"] = new_folder.str();
  v["info"] = info ? info->to_json() : json::Value(nullptr);
  v["switched"] = switched;
  return v;
}

Result<Conversion> Conversion::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Conversion", kConversionFields));
  Conversion out;
  BRIMLO_TRY(f.req("old", out.old));
  BRIMLO_TRY(f.req("new_folder", out.new_folder));
  BRIMLO_TRY(f.opt("info", out.info));
  BRIMLO_TRY(f.req("switched", out.switched));
  return out;
}

}  // namespace brimlo::strongroom
