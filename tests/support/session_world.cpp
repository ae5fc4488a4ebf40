#include "tests/support/session_world.h"

#include <gtest/gtest.h>

#include "core/engine/membership_pending.h"
#include "core/storage_local.h"

namespace brimlo::testing {

using membership3::Role;
using record::KeyId;
using record::Kind;
using record::StreamRef;

membership3::Membership opened(Result<membership3::Membership> m) {
  EXPECT_TRUE(m.ok()) << m.error().full();
  return std::move(m).value();
}

membership3::PendingHook journal_in(std::vector<membership3::PendingKey>& journal) {
  return [&journal](const membership3::PendingKey& entry, bool add) -> Status {
    if (add) {
      journal.push_back(engine::membership::clone(entry));
    } else {
      std::erase(journal, entry);
    }
    return {};
  };
}

SessionWorld::SessionWorld(size_t devices, uint32_t newest, size_t count) : v(devices, newest) {
  for (size_t i = 0; i < count; ++i) {
    const std::string name = "s" + std::to_string(i);
    auto s = LocalDirStorage::make(name, dir_.path() / name);
    EXPECT_TRUE(s.ok()) << s.error().full();
    owned_.push_back(std::move(s).value());
  }
}

std::vector<Storage*> SessionWorld::storages() const {
  std::vector<Storage*> out;
  for (const auto& s : owned_) out.push_back(s.get());
  return out;
}

membership3::VaultKeys SessionWorld::keys(uint32_t from, uint32_t to) {
  membership3::VaultKeys out;
  for (uint32_t e = from; e <= to; ++e) out.insert(e, VaultBuilder::vault_key(e));
  return out;
}

Result<membership3::Membership> SessionWorld::open(size_t d, membership3::VaultKeys keys,
                                                   std::map<uint32_t, record::Id16> kept,
                                                   std::optional<std::set<record::Id16>> admins) const {
  return membership3::Membership::open_with_admins(VaultBuilder::kVault, storages(), v.devices.at(d).signing,
                                                   v.devices[d].decaps, std::move(keys), std::move(kept),
                                                   std::move(admins));
}

void SessionWorld::put_devices(uint32_t epoch, std::optional<size_t> only) const {
  for (size_t d = 0; d < v.devices.size(); ++d) {
    if (only && *only != d) continue;
    const StreamRef stream{Kind::Device, {}, id(d), {}, {}};
    expect_written(v.writer(d, storages()).write(v.ring(d), stream, std::nullopt, KeyId::registry(epoch),
                                                 v.devices[d].record()));
  }
}

void SessionWorld::put_epoch(size_t by, const membership3::VaultEpochRecord& record, Storage* on) const {
  const StreamRef stream{Kind::Epoch, {}, id(by), {}, {}};
  membership3::VaultKeys own;
  own.insert(record.epoch, VaultBuilder::vault_key(record.epoch));
  const membership3::KeyRing ring(own, id(by));
  auto w = on ? v.writer(by, {on}) : v.writer(by, storages());
  expect_written(w.write(ring, stream, record.epoch, KeyId::epoch(record.epoch), record));
}

void SessionWorld::put_revocation(size_t by, const membership3::RevocationRecord& record, Storage* on) const {
  const StreamRef stream{Kind::Revocation, record.device, id(by), {}, {}};
  auto w = on ? v.writer(by, {on}) : v.writer(by, storages());
  expect_written(w.write(v.ring(by), stream, std::nullopt, KeyId::registry(0), record));
}

void SessionWorld::revoke(size_t device, size_t by, uint32_t epoch, uint64_t cutoff) const {
  auto started = v.epoch_record(epoch, by);
  started.removed = {id(device)};
  put_epoch(by, started);
  membership3::RevocationRecord r;
  r.device = id(device);
  r.name = "device " + std::to_string(device);
  r.by = id(by);
  r.epoch = epoch;
  r.cutoff_seq = cutoff;
  put_revocation(by, r);
}

record::Id16 SessionWorld::put_folder(size_t creator, const std::vector<std::pair<size_t, Role>>& others,
                                      uint32_t index) const {
  record::Id16 nonce;
  nonce.fill(static_cast<uint8_t>(0x60 + creator));
  for (size_t i = 0; i < 4; ++i) nonce[i] = static_cast<uint8_t>(index >> (8 * i));
  membership3::FolderRecord r;
  r.folder = membership3::folder_id(id(creator), nonce);
  r.name = "Photos";
  r.settings["created_utc"] = "1700000000";
  r.stamp = {5, id(creator)};
  r.nonce = nonce;
  r.participants.push_back({id(creator), Role::Owner, r.stamp});
  for (const auto& [d, role] : others) r.participants.push_back({id(d), role, r.stamp});
  const StreamRef stream{Kind::Folder, r.folder, id(creator), {}, {}};
  expect_written(v.writer(creator, storages()).write(v.ring(creator), stream, std::nullopt, KeyId::registry(0), r));
  return r.folder;
}

void SessionWorld::put_folder_epoch(size_t by, const record::Id16& folder, uint32_t n,
                                    const std::vector<membership3::Participant>& participants, Storage* on) const {
  membership3::FolderEpochRecord r;
  r.folder = folder;
  r.epoch = n;
  r.issuer = id(by);
  r.participants = participants;
  auto ring = v.ring(by);
  ring.extra.emplace_back(KeyId::meta(folder, n),
                          VaultBuilder::folder_key(n).derive_with_prefix(crypto::kFormat3, "folder-metadata",
                                                                         {std::span<const uint8_t>(folder)}));
  const StreamRef stream{Kind::ShareEpoch, folder, id(by), {}, {}};
  auto w = on ? v.writer(by, {on}) : v.writer(by, storages());
  expect_written(w.write(ring, stream, n, KeyId::meta(folder, n), r));
}

void SessionWorld::put_grant(size_t from, const membership3::GrantRecord& grant, Storage* on) const {
  v.put_folder_grant(on ? std::vector<Storage*>{on} : storages(), grant, from);
}

}  // namespace brimlo::testing
