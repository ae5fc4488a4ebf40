// The engine's answers that several readers share: the format-2 ledger view,
// the facts the device questions read, and the writer side of record streams.
#include <algorithm>

#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/engine/membership_devices.h"
#include "core/engine/records3_io.h"
#include "core/membership3/keys.h"
#include "core/record/signer.h"
#include "core/record/writer.h"

namespace brimlo {

engine::DeviceFacts Engine::device_facts(const engine::OrgFacts* org) const {
  engine::DeviceFacts facts;
  facts.local = local_vault_;
  facts.removed = removal_.has_value();
  facts.own_key = keys_.signing.verifying_key();
  facts.cache = &device_cache_;
  facts.org = org;
  // The host is not bound again here: the ledger may be asking through it right now.
  facts.vault_keys = &ledger_->host.vault_keys();
  return facts;
}

std::optional<engine::OrgFacts> Engine::org_facts() const {
  if (!org_state_) return std::nullopt;
  engine::OrgFacts org;
  org.name = org_state_->name;
  if (org_state_->roster) {
    org.roster.emplace();
    for (const org::Member& m : org_state_->roster->members) org.roster->push_back({m.user, m.device});
  }
  return org;
}

Result<ledger::LedgerView> Engine::view() {
  const std::optional<engine::OrgFacts> org = org_facts();
  const engine::DeviceFacts facts = device_facts(org ? &*org : nullptr);
  std::vector<uint32_t> epochs;
  for (const auto& [epoch, key] : vault_epochs_.keys) epochs.push_back(epoch);
  engine::LedgerOps& ops = ledger3();
  const engine::LegacyViewInputs inputs{home_,
                                        keys_.master,
                                        local_vault_.vault_id.str(),
                                        [this](std::string_view key_id) { return key_for_id(key_id); },
                                        facts,
                                        std::move(epochs),
                                        clock_.next,
                                        ops.legacy()};
  return legacy_view_->view(f2_ledger_, inputs);
}

Result<std::vector<record::Id16>> Engine::stream_writers() const {
  const engine::Core3& core = ledger_->ops->core();
  const record::Id16 self = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));
  std::vector<record::Id16> writers = core.store.devices();
  for (const auto& [device, known] : core.replicas) writers.push_back(device);
  return engine::records3_io::stream_writers(writers, self);
}

Status Engine::run_with_writer3(const std::function<void(const record::RecordWriter&)>& work) const {
  const record::Id16 self = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));
  membership3::VaultKeys held;
  for (const auto& [epoch, key] : vault_epochs_.keys) held.insert(epoch, key.clone());
  const membership3::KeyRing keys(held, self);
  // The writer lives only for this call; the engine keeps the key.
  std::shared_ptr<const crypto::SigningKey> signing(std::shared_ptr<const void>(), &keys_.signing);
  return engine::records3_io::with_writer3(local_vault_.vault_id.str(), local_vault_.device_id.str(), keys,
                                           std::move(signing), [&](const record::RecordWriter& writer) -> Status {
                                             work(writer);
                                             return {};
                                           });
}

}  // namespace brimlo
