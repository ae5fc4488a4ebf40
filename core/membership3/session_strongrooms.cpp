#include "core/membership3/session.h"

namespace brimlo::membership3 {

Id16 strongroom_folder_id(const Id16& device, const crypto::SecretKey& folder_key) {
  const crypto::SecretKey nonce = folder_key.derive_with_prefix(crypto::kFormat3, "strongroom-folder-nonce", {});
  Id16 first{};
  std::copy_n(nonce.bytes().begin(), first.size(), first.begin());
  return folder_id(device, first);
}

Result<Id16> Membership::create_strongroom(std::string_view name, const crypto::SecretKey& folder_key,
                                           StrongroomRecord record, const std::vector<std::pair<Id16, Role>>& members) {
  const Id16 folder = strongroom_folder_id(device_id, folder_key);
  const crypto::SecretKey nonce = folder_key.derive_with_prefix(crypto::kFormat3, "strongroom-folder-nonce", {});
  Id16 creation{};
  std::copy_n(nonce.bytes().begin(), creation.size(), creation.begin());

  const Stamp stamp{clock_high + 1, device_id};
  std::vector<Participant> participants{{device_id, Role::Owner, stamp}};
  for (const auto& [device, role] : members) {
    if (device != device_id) participants.push_back(Participant{device, role, stamp});
  }
  BRIMLO_TRY(write_folder_record_with(folder, creation, FolderFields{std::string(name), {}}, std::move(participants),
                                      {}, {}));
  BRIMLO_TRY(refresh());
  record.folder = folder;
  BRIMLO_TRY(write_strongroom(std::move(record)));
  return folder;
}

Status Membership::write_strongroom(StrongroomRecord record) {
  if (!owner_at(record.folder, folder_epochs(record.folder).current()))
    return Error("this device is not an owner of the folder");
  ++clock_high;
  record.stamp = Stamp{clock_high, device_id};
  const StreamRef stream{Kind::Strongroom, record.folder, device_id, {}, {}};
  auto written =
      writer().write(ring(), stream, std::nullopt, record::KeyId::registry(vault_keys.newest_epoch()), record);
  if (!written.ok()) return std::move(written).error();
  return refresh();
}

}  // namespace brimlo::membership3
