#include "core/engine/kit_text.h"

#include "core/engine/engine.h"
#include "core/recovery_kit.h"

namespace brimlo::engine {

Result<SecretString> recovery_kit_text(const Engine& e) {
  if (!e.recovery_key())
    return Error("the recovery words are not at hand in this session (give them with --with-recovery-key)");
  if (e.local_vault().member) return Error("a member device holds folder keys only, not the vault key");
  const auto& epochs = e.vault_epochs();
  if (epochs.keys.empty()) return Error("no vault key");
  const uint32_t newest = epochs.current();
  return recovery::kit_text(e.local_vault().vault_id.str(), newest, epochs.keys.at(newest), e.recovery_key());
}

}  // namespace brimlo::engine
