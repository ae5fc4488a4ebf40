// What the engine keeps of the vault's membership on the device: key epochs,
// the removal notice and its gate, the journal of unfinished key epochs.
#include "core/engine/engine.h"
#include "core/engine/membership_resolve.h"

namespace brimlo {

Status Engine::save_epochs() {
  BRIMLO_TRY(vault_epochs_.save(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id));
  return note_written();
}

Status Engine::ensure_active() const {
  if (removal_) return engine::membership::DeviceRemoved{removal_->by_name, removal_->issued_utc, removal_->wipe}.error();
  return {};
}

Status Engine::resolve_epoch_fork(uint32_t epoch, std::string_view device) {
  return exclusive([&](Engine&) { return resolve_epoch_fork_inner(epoch, device); });
}

Status Engine::resolve_epoch_fork_inner(uint32_t epoch, std::string_view device) {
  // Names and trust come from the device cache until the membership snapshot answers them.
  engine::membership::ForkDevices devices{
      [this](const Id& id) -> std::string {
        const auto& c = device_cache_;
        if (auto it = c.devices.find(id); it != c.devices.end()) return it->second.name;
        if (auto it = c.members.find(id); it != c.members.end()) return it->second.name;
        return std::string(id.short_form());
      },
      [this](const Id& id) {
        return device_cache_.devices.contains(id) && !device_cache_.revoked.contains(id.str());
      }};
  BRIMLO_TRY(engine::membership::resolve_fork(home_, vault_epochs_.forks, epoch, device, devices));
  reset_view();
  return {};
}

Result<std::vector<engine::membership::PendingKey>> Engine::load_pending_keys() const {
  return engine::membership::load_pending_keys(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id);
}

Status Engine::update_pending_keys(const engine::membership::PendingKey& entry, bool add) const {
  return engine::membership::update_pending_keys(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id,
                                                 entry, add);
}

}  // namespace brimlo
