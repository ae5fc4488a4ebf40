// The engine's side of removing devices: what the removal asks of it, answered
// from its own state, and the membership session run that writes the removal.
#include "core/engine/device_removal.h"
#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/members3.h"
#include "core/engine/membership_devices.h"
#include "core/membership3/session.h"

namespace brimlo {

namespace {

class EngineRemovalHost final : public engine::RemovalHost {
 public:
  explicit EngineRemovalHost(Engine& e) : e_(e), org_(e.org_facts()) {}

  std::string own_id() const override { return e_.local_vault().device_id.str(); }
  bool member_device() const override { return e_.local_vault().member; }
  Status ensure_active() const override { return e_.ensure_active(); }
  Status pull() override {
    BRIMLO_TRY(e_.pull_ledger3());
    return {};
  }
  // Administrators are named by the organisation's manifest, which this
  // device does not keep yet: inside an organisation nobody counts as one.
  std::optional<std::string> org_not_admin() const override {
    if (!org_ || org_->admins.contains(own_id())) return std::nullopt;
    return org_->name;
  }
  std::vector<engine::Candidate> candidates() const override {
    std::vector<engine::Candidate> out;
    for (const auto& [id, record] : e_.device_cache().devices) out.push_back({id.str(), record.name});
    const vault::DeviceRecord own = e_.own_record();
    out.push_back({own.device_id.str(), own.name});
    return out;
  }
  bool was_removed(const std::string& id) const override { return e_.device_cache().revoked.contains(id); }
  bool belongs(const std::string& id) const override { return facts().belongs(id); }
  std::string device_name(const std::string& id) const override { return facts().device_name(id); }
  std::string folder_name(const engine::Id16& folder) const override {
    const auto& folders = e_.members3().folders.folders;
    if (auto it = folders.find(folder); it != folders.end()) return it->second.name;
    return record::hex16(folder);
  }
  uint64_t ledger_head(const engine::Id16& device) const override {
    return e_.ledger3().core().store.head(device).seq;
  }
  bool has_storage_to_publish() const override {
    auto opened = e_.metadata_storages(false);
    const size_t n = opened.ok() ? opened->size() : 0;
    return n > 0 || e_.member_storages_left_out(n);
  }
  Result<engine::RemovalOutcome> remove_in_session(const std::vector<std::pair<engine::Id16, uint64_t>>& cutoffs,
                                                   bool wipe) override {
    const std::optional<crypto::SecretKey>& recovery = e_.recovery_key();
    auto removed = BRIMLO_TRY(e_.with_enrolled(
        [&](membership3::Membership& m) {
          return m.remove_devices_at(cutoffs, wipe, recovery ? &*recovery : nullptr);
        },
        {.enrol_unlisted = false}));
    if (!removed) return Error("this device has no storage to publish the removal to");
    engine::RemovalOutcome out;
    out.epoch = removed->epoch;
    out.keys_sent_to = removed->keys_sent_to;
    for (const auto& [folder, epoch] : removed->rekeyed) out.rekeyed.push_back(folder);
    out.not_rekeyed = removed->not_rekeyed;
    return out;
  }
  // Peer records are not published from this device yet: only the view is dropped.
  void after_removal() override { e_.reset_view(); }
  std::vector<std::string> storages() const override {
    std::vector<std::string> out;
    for (const auto& spec : e_.config().storages) out.push_back(spec.name());
    return out;
  }
  std::set<std::string>& credential_rotation() override { return e_.config().credential_rotation; }
  Status save_config() override { return e_.config().save(e_.home()); }
  // Only an administrator gets this far, and no device is one yet (above).
  Status record_in_org(const std::string&, bool, uint32_t) override { return {}; }

 private:
  engine::DeviceFacts facts() const { return e_.device_facts(org_ ? &*org_ : nullptr); }

  Engine& e_;
  std::optional<engine::OrgFacts> org_;
};

}  // namespace

Result<engine::RevokeReport> Engine::revoke_device(std::string_view target, bool wipe) {
  return exclusive([&](Engine& e) -> Result<engine::RevokeReport> {
    EngineRemovalHost host(e);
    return engine::revoke_device(host, target, wipe);
  });
}

Result<engine::RevokeReport> Engine::revoke_many_as(const std::vector<std::string>& ids, bool wipe) {
  return exclusive([&](Engine& e) -> Result<engine::RevokeReport> {
    EngineRemovalHost host(e);
    return engine::revoke_many_as(host, ids, wipe);
  });
}

}  // namespace brimlo
