#include "core/engine/members3.h"

#include "core/membership3/session.h"
#include "core/record/kinds.h"

namespace brimlo::engine {

Members3 Members3::of(membership3::Membership&& session) {
  Members3 m;
  m.devices = std::move(session.devices);
  m.folders = std::move(session.folders);
  m.granted = std::move(session.granted);
  m.members = std::move(session.members);
  m.revoked = std::move(session.removed);
  m.revocations = std::move(session.revocations);
  m.refused = std::move(session.refused);
  m.own_revocation = std::move(session.own_revocation);
  m.epoch_writers = std::move(session.vault_forks);
  m.strongrooms = std::move(session.strongrooms);
  m.settle_cutoffs();
  return m;
}

void Members3::settle_cutoffs() {
  cutoffs.clear();
  for (const auto& [folder, epochs] : folders.epochs) {
    for (const auto& [number, rec] : epochs.records) {
      for (const membership3::Removed& r : rec.removed) {
        if (devices.devices.contains(r.device)) continue;
        bool elsewhere = false;
        for (const Id16& f : members.folders_of(r.device)) elsewhere = elsewhere || f != folder;
        if (elsewhere) continue;
        cutoffs[r.device] = r.cutoff_seq;
      }
    }
  }
  for (const auto& [device, rec] : revocations) cutoffs[device] = rec.cutoff_seq;
}

std::optional<membership3::Role> Members3::role(const Id16& device, const Id16& folder) const {
  auto it = folders.epochs.find(folder);
  const uint32_t epoch = it == folders.epochs.end() ? 0 : it->second.current();
  return folders.role(device, folder, epoch);
}

bool Members3::is_shared(const Id16& folder) const {
  const membership3::FolderState* state = folders.get(folder);
  return state && !state->keys.empty();
}

Result<Id16> bin(std::string_view hex) {
  auto id = record::parse_id16(hex);
  if (!id) return Error::fmt("id {} is not 16 bytes of hex", hex);
  return *id;
}

}  // namespace brimlo::engine
