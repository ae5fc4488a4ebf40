// Taking folders back with the vault's recovery key, and the recovery key the
// engine holds once the person has given it.
#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/logging/redact.h"
#include "core/membership3/session.h"

namespace brimlo {

void Engine::set_recovery_key(std::optional<crypto::SecretKey> key) {
  if (key) logging::redact::register_key(key->bytes());
  ledger3().core().recovery_key = std::move(key);
}

Result<std::vector<std::string>> Engine::recover_folders(const crypto::SecretKey& recovery_key) {
  {
    auto opened = BRIMLO_TRY(metadata_storages(false));
    if (opened.empty() && !member_storages_left_out(0)) return Error("no storage to read the recovery copies from");
  }
  BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));
  logging::redact::register_key(recovery_key.bytes());
  std::vector<std::string> names;
  auto recover = [&](membership3::Membership& m) -> Status {
    std::set<record::Id16> back;
    for (const auto& keys : BRIMLO_TRY(m.recover_all_folders(recovery_key))) back.insert(keys.folder);
    for (const auto& id : back)
      if (const auto* state = m.folders.get(id))
        names.push_back(state->display_name.empty() ? state->name : state->display_name);
    return {};
  };
  BRIMLO_TRY(run_session(recover));
  set_recovery_key(recovery_key.clone());
  return names;
}

}  // namespace brimlo
