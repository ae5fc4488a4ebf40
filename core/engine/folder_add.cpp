// Adding a folder: a local directory of this device becomes a new folder of
// the vault, registered in the membership records, held in the keyring,
// attached in `config.json`, marked in the directory and announced in the ledger.
#include <system_error>

#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/folder_mounts.h"
#include "core/engine/folder_safety.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/logged.h"
#include "core/engine/members3.h"
#include "core/hex.h"
#include "core/ledger/events.h"
#include "core/membership3/session.h"
#include "core/names.h"

namespace brimlo {

namespace {

constexpr std::string_view kMemberRefusal =
    "this device is a member of a shared folder only; it cannot create folders in the owner's vault";

Error name_clash(std::string_view stored) {
  return Error::fmt("the vault already has a folder named {}: attach that one, or choose another name", stored);
}

}  // namespace

Status Engine::ensure_unique_folder_name_known(std::string_view name) const {
  const std::string folded = engine::folded_name(name);
  if (folded.empty()) return Error("a folder needs a name");
  for (const auto& [id, record] : keyring_.folders)
    if (record.live() && engine::folded_name(record.name) == folded) return name_clash(record.name);
  return {};
}

Result<std::string> Engine::add_folder(std::string_view name, const std::filesystem::path& dir) {
  return engine::logged_on<Result<std::string>>("add folder", name, [&] { return add_folder_inner(name, dir); });
}

Result<std::string> Engine::add_folder_with_recovery(std::string_view name, const std::filesystem::path& dir,
                                                     std::optional<crypto::SecretKey> recovery) {
  if (!recovery) return add_folder(name, dir);
  // The key is held for this add only; whatever the engine held before comes back.
  std::optional<crypto::SecretKey> before;
  if (recovery_key()) before = recovery_key()->clone();
  set_recovery_key(std::move(recovery));
  auto added = add_folder(name, dir);
  set_recovery_key(std::move(before));
  return added;
}

Result<std::string> Engine::add_folder_inner(std::string_view name, const std::filesystem::path& dir) {
  if (local_vault_.member) return Error(std::string(kMemberRefusal));
  BRIMLO_TRY(ensure_unique_folder_name_known(name));
  BRIMLO_TRY(names::check_display_name(name));
  {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error::os(ec.value());
  }
  {
    auto opened = BRIMLO_TRY(metadata_storages(false));
    if (opened.empty() && !member_storages_left_out(0))
      return Error("add a storage first: a folder's records live on the vault's storages");
  }

  const std::string folded = engine::folded_name(name);
  auto create = [&](membership3::Membership& m) -> Result<record::Id16> {
    for (const auto& [fid, state] : m.folders.folders) {
      if (state.removed) continue;
      const std::string& stored = state.display_name.empty() ? state.name : state.display_name;
      if (engine::folded_name(stored) == folded) return name_clash(stored);
    }
    const auto& held = recovery_key();
    return m.create_folder(name, {}, held ? &*held : nullptr);
  };
  // With no storage answering, the records wait in the outbox and the folder is usable here at once.
  auto created = BRIMLO_TRY(with_enrolled(create, SessionOptions{.offline_from_mirror = true}));
  if (!created) return Error("add a storage first: a folder's records live on the vault's storages");
  const record::Id16 fid = *created;

  const membership3::FolderKeys* keys = members3().granted.get(fid);
  if (!keys) return Error("the grant of the new folder did not open here");
  auto first = keys->keys.find(0);
  if (first == keys->keys.end()) return Error("the grant of the new folder has no first epoch");

  vault::FolderRecord entry;
  entry.folder_id = Id::from_text_unchecked(hex::encode(fid));
  entry.name = std::string(name);
  entry.key_hex = SecretText(first->second.to_hex());
  entry.k11_hex = SecretText(keys->dedup_key.to_hex());
  entry.created_by = local_vault_.device_id.str();
  entry.created_utc = static_cast<int64_t>(engine::now_secs());
  const Id id = entry.folder_id;

  BRIMLO_TRY(engine::folder_safety::write_marker_for(dir, id, entry.name));
  keyring_.folders.insert_or_assign(id, std::move(entry));
  BRIMLO_TRY(keyring_.save(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id));
  std::string path = BRIMLO_TRY(engine::canonical(dir));
  vault::FolderMount mount;
  mount.folder_id = id.str();
  mount.path = std::move(path);
  config_.folders.push_back(std::move(mount));
  BRIMLO_TRY(config_.save(home_));
  BRIMLO_TRY(note_written());
  ledger3().legacy().push_back(ledger::FolderAdded{id});
  BRIMLO_TRY(commit3());
  return id.str();
}

}  // namespace brimlo
