#include "core/engine/members3.h"

#include "core/record/kinds.h"

namespace brimlo::engine {

Members3 Members3::of(MembershipTables tables) {
  Members3 m;
  static_cast<MembershipTables&>(m) = std::move(tables);
  for (const auto& [folder, epochs] : m.folders.epochs) {
    for (const auto& [number, rec] : epochs.records) {
      for (const membership3::Removed& r : rec.removed) {
        if (m.devices.devices.contains(r.device)) continue;
        bool elsewhere = false;
        for (const Id16& f : m.members.folders_of(r.device)) elsewhere = elsewhere || f != folder;
        if (elsewhere) continue;
        m.cutoffs[r.device] = r.cutoff_seq;
      }
    }
  }
  for (const auto& [device, rec] : m.revocations) m.cutoffs[device] = rec.cutoff_seq;
  return m;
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
