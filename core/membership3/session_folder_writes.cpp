#include <algorithm>

#include <fmt/format.h>

#include "core/env/clock.h"
#include "core/env/random.h"
#include "core/hex.h"
#include "core/membership3/session.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kNotOwner = "this device is not an owner of the folder";

struct ReadKeys {
  crypto::VerifyingKey signing;
  Id16 device;
};

// The other device's two public keys, checked; its id comes from the signing key.
Result<ReadKeys> read_keys(std::span<const uint8_t> signing_bytes, std::span<const uint8_t> kem_bytes) {
  auto signing = BRIMLO_TRY(crypto::VerifyingKey::from_bytes(signing_bytes));
  BRIMLO_TRY(kem::EncapsKey::from_bytes(kem_bytes));
  const Id16 id = device_id(signing);
  return ReadKeys{std::move(signing), id};
}

}  // namespace

bool Membership::owner_at(const Id16& folder, uint32_t epoch) const {
  return folders.role(device_id, folder, epoch) == Role::Owner;
}

Status Membership::write_folder_record_with(const Id16& folder, std::optional<Id16> creation,
                                            std::optional<FolderFields> fields, std::vector<Participant> additions,
                                            std::vector<Denied> removals, std::vector<MemberKeys> member_keys) {
  ++clock_high;
  FolderRecord record;
  if (fields) {
    record.name = std::move(fields->first);
    record.settings = std::move(fields->second);
  } else {
    const FolderState* state = folders.get(folder);
    if (!state) return Error::fmt("no folder {}", hex::encode(folder));
    record.name = state->name;
    record.settings = state->settings;
  }
  if (creation) record.settings.try_emplace("created_utc", std::to_string(env::unix_now()));
  record.folder = folder;
  record.stamp = Stamp{clock_high, device_id};
  record.nonce = creation;
  record.participants = std::move(additions);
  record.denied = std::move(removals);
  record.keys = std::move(member_keys);
  return place_folder_record(record);
}

Status Membership::place_folder_record(const FolderRecord& record) {
  const StreamRef stream{Kind::Folder, record.folder, device_id, {}, {}};
  auto written =
      writer().write(ring(), stream, std::nullopt, record::KeyId::registry(vault_keys.newest_epoch()), record);
  if (!written.ok()) return std::move(written).error();
  return {};
}

Result<Id16> Membership::create_folder(std::string_view name, std::map<std::string, std::string> settings,
                                       const crypto::SecretKey* recovery_key) {
  Id16 nonce;
  env::fill_random(nonce);
  const Id16 folder = folder_id(device_id, nonce);
  const Participant creator{device_id, Role::Owner, Stamp{clock_high + 1, device_id}};
  BRIMLO_TRY(write_folder_record_with(folder, nonce, FolderFields{std::string(name), std::move(settings)}, {creator},
                                      {}, {}));

  FolderKeys keys;
  crypto::SecretKey k9 = crypto::SecretKey::generate();
  keys.dedup_key = dedup_hash_key(k9, folder);
  keys.folder = folder;
  keys.keys.emplace(0, std::move(k9));
  BRIMLO_TRY(write_grant(keys, 0, device_id, Role::Owner));
  if (recovery_key) BRIMLO_TRY(write_escrow(keys, 0, *recovery_key));
  BRIMLO_TRY(refresh());
  return folder;
}

Status Membership::write_grant(const FolderKeys& keys, uint32_t epoch, const Id16& recipient, Role role) {
  auto current = keys.keys.find(epoch);
  if (current == keys.keys.end()) return Error::fmt("folder epoch {} is not held here", epoch);

  GrantRecord grant;
  grant.folder = keys.folder;
  grant.epoch = epoch;
  grant.recipient = recipient;
  grant.issuer = device_id;
  grant.role = role;
  grant.key = current->second.clone();
  grant.dedup_key = keys.dedup_key.clone();
  for (auto it = keys.keys.begin(); it != current; ++it) grant.older.emplace_back(it->first, it->second.clone());

  const auto own = devices.devices.find(recipient);
  if (own == devices.devices.end()) {
    // A device of another vault learns the folder's participants from its grant.
    grant.directory = directory(keys.folder);
    ++clock_high;
  }

  const bool has_kem = (own != devices.devices.end() && kem::EncapsKey::from_bytes(own->second.first.kem_public).ok()) ||
                       !members.folders_of(recipient).empty();
  if (!has_kem) return Error::fmt("device {} has no KEM key in its device record", hex::encode(recipient));

  const StreamRef stream{Kind::Grant, keys.folder, device_id, epoch, recipient};
  auto written = writer().write(ring(), stream, std::nullopt, record::KeyId::kem(recipient), grant);
  if (!written.ok()) return std::move(written).error();
  return {};
}

Status Membership::issue_grant(const Id16& folder, uint32_t epoch, const Id16& recipient, Role role) {
  if (!owner_at(folder, epoch)) return Error(std::string(kNotOwner));
  const FolderKeys* held = granted.get(folder);
  if (!held) return Error("this device holds no key of the folder");
  const FolderKeys keys = clone_keys(*held);
  return write_grant(keys, epoch, recipient, role);
}

Result<Id16> Membership::add_member(const Id16& folder, std::string_view name,
                                    std::span<const uint8_t> signing_key_bytes,
                                    std::span<const uint8_t> kem_key_bytes, Role role) {
  const uint32_t current = folders.epochs.contains(folder) ? folders.epochs.at(folder).current() : 0;
  if (!owner_at(folder, current)) return Error(std::string(kNotOwner));
  if (role == Role::Owner) return Error("a device of another vault can be an editor or a viewer, not an owner");
  if (name.size() > kMaxFolderName) return Error::fmt("device name longer than {} bytes", kMaxFolderName);
  const auto member = BRIMLO_TRY(read_keys(signing_key_bytes, kem_key_bytes));
  if (devices.devices.contains(member.device))
    return Error("that device belongs to this vault: approve its request instead");

  const Stamp stamp{clock_high + 1, device_id};
  MemberKeys keys;
  keys.device = member.device;
  keys.name = std::string(name);
  keys.signing_key.assign(signing_key_bytes.begin(), signing_key_bytes.end());
  keys.kem_public.assign(kem_key_bytes.begin(), kem_key_bytes.end());
  keys.stamp = stamp;
  BRIMLO_TRY(write_folder_record_with(folder, std::nullopt, std::nullopt, {Participant{member.device, role, stamp}},
                                      {}, {std::move(keys)}));
  BRIMLO_TRY(refresh());
  BRIMLO_TRY(issue_grant(folder, current, member.device, role));
  BRIMLO_TRY(refresh());
  BRIMLO_TRY(refresh_member_grants(folder));
  BRIMLO_TRY(refresh());
  return member.device;
}

Result<Id16> Membership::grant_to_joiner(std::string_view name, std::span<const uint8_t> signing_key_bytes,
                                         std::span<const uint8_t> kem_key_bytes, const std::vector<Id16>& folders_to,
                                         Role role) {
  const auto joiner = BRIMLO_TRY(read_keys(signing_key_bytes, kem_key_bytes));
  auto current = [&](const Id16& folder) { return folder_epochs(folder).current(); };
  for (const Id16& folder : folders_to) {
    if (!owner_at(folder, current(folder))) return Error(std::string(kNotOwner));
  }

  if (!devices.devices.contains(joiner.device)) {
    // Until its own record is read, this entry lets the grants find its KEM key.
    ++clock_high;
    DeviceRecord provisional;
    provisional.device = joiner.device;
    provisional.name = std::string(name);
    provisional.signing_key.assign(signing_key_bytes.begin(), signing_key_bytes.end());
    provisional.kem_public.assign(kem_key_bytes.begin(), kem_key_bytes.end());
    provisional.stamp = Stamp{clock_high, device_id};
    devices.insert(std::move(provisional), vault_keys.newest_epoch());
  }

  for (const Id16& folder : folders_to) {
    ++clock_high;
    const Participant addition{joiner.device, role, Stamp{clock_high, device_id}};
    BRIMLO_TRY(write_folder_record_with(folder, std::nullopt, std::nullopt, {addition}, {}, {}));
    BRIMLO_TRY(issue_grant(folder, current(folder), joiner.device, role));
  }
  BRIMLO_TRY(refresh());
  for (const Id16& folder : folders_to) BRIMLO_TRY(refresh_member_grants(folder));
  BRIMLO_TRY(refresh());
  return joiner.device;
}

Status Membership::refresh_member_grants(const Id16& folder) {
  const FolderEpochs epochs = folder_epochs(folder);
  const uint32_t current = epochs.current();
  const FolderKeys* held = granted.get(folder);
  const FolderState* state = folders.get(folder);
  if (!owner_at(folder, current) || !held || !held->keys.contains(current) || !state) return {};
  const FolderKeys keys = clone_keys(*held);
  for (const Participant& p : state->participants()) {
    if (devices.devices.contains(p.device) || !state->keys.contains(p.device)) continue;
    if (epochs.removed_at(p.device, current)) continue;
    BRIMLO_TRY(write_grant(keys, current, p.device, p.role));
  }
  return {};
}

Status Membership::remove_folder(const Id16& folder) {
  if (!owner_at(folder, folder_epochs(folder).current())) return Error(std::string(kNotOwner));
  const FolderState* state = folders.get(folder);
  if (!state) return Error(std::string(kNotOwner));
  ++clock_high;
  FolderRecord record;
  record.folder = folder;
  record.name = state->name;
  record.settings = state->settings;
  record.stamp = Stamp{clock_high, device_id};
  record.removed = record.stamp;
  BRIMLO_TRY(place_folder_record(record));
  return refresh();
}

}  // namespace brimlo::membership3
