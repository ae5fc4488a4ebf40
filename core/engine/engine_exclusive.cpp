// Exclusive steps: one process at a time changes the device directory, and an
// engine that finds the generation moved re-reads the directory first.
#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/engine/home_lock.h"
#include "core/engine/logged.h"
#include "core/pack_context.h"

namespace brimlo {
namespace {

// Cleared again when the step returns, on every path.
class InExclusive {
 public:
  explicit InExclusive(bool& flag) : flag_(flag) { flag_ = true; }
  ~InExclusive() { flag_ = false; }
  InExclusive(const InExclusive&) = delete;
  InExclusive& operator=(const InExclusive&) = delete;

 private:
  bool& flag_;
};

}  // namespace

Status Engine::run_exclusive(bool wait, const std::function<bool()>& step) {
  if (in_exclusive_) {
    step();
    return {};
  }
  std::optional<engine::HomeLock> lock;
  if (wait) {
    lock.emplace(BRIMLO_TRY(engine::HomeLock::take(home_)));
  } else {
    lock = BRIMLO_TRY(engine::HomeLock::try_take(home_));
    if (!lock) return {};  // another process holds it: the step is skipped
  }
  uint64_t g = engine::home_lock::read_generation(home_);
  if (g != generation_ || reread_) {
    log::debug(engine::kLogTarget, {log::kv("generation", g)},
               "the device directory was written by another engine; reading it again");
    Status st = refresh_from_disk();
    if (!st.ok()) return std::move(st).error().context("reading the device directory again");
    reread_ = false;
  }
  {
    InExclusive flag(in_exclusive_);
    step();
  }
  // Raised after a failed step too: the step may have written before failing.
  auto written = engine::home_lock::write_generation(home_, g + 1);
  if (!written.ok()) written = engine::home_lock::write_generation(home_, g + 1);
  if (!written.ok()) {
    // This engine's view of the directory can no longer be trusted to be the
    // newest: the next step reads it again.
    reread_ = true;
    log::warn(engine::kLogTarget, "{}: {}", (home_ / engine::kHomeGenFile).string(), written.error().full());
  } else if (*written) {
    generation_ = g + 1;
  }
  return {};
}

Status Engine::note_written() {
  if (in_exclusive_) return {};  // the step raises it when it ends
  engine::HomeLock lock = BRIMLO_TRY(engine::HomeLock::take(home_));
  uint64_t g = engine::home_lock::read_generation(home_);
  bool written = BRIMLO_TRY(engine::home_lock::write_generation(home_, g + 1));
  // Up to date only when nobody else wrote since this engine last looked.
  if (written && g == generation_ && !reread_) generation_ = g + 1;
  return {};
}

Status Engine::try_exclusive(const std::function<Status(Engine&)>& step) {
  Status result;
  Status not_run = run_exclusive(false, [&] {
    result = step(*this);
    return result.ok();
  });
  if (!not_run.ok()) return not_run;
  return result;
}

Status Engine::refresh_from_disk() {
  // The ledger core is opened anew, keeping the recovery key, the waiting
  // events and the collected device keys of the old one.
  BRIMLO_TRY(ledger3().reopen_core());
  forget_storages();
  pack_context_ = std::make_shared<PackContext>();
  BRIMLO_TRY(reload_local_inner());
  vault_epochs_ = BRIMLO_TRY(
      engine::membership::VaultEpochs::load(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id));
  removal_ = engine::membership::read_removed(home_);
  device_cache_ = BRIMLO_TRY(engine::DeviceCache::load(home_));
  org_state_ = org::OrgState::load(home_);
  // The new core reads the membership kept here with the epochs just read.
  load_members3();
  return {};
}

}  // namespace brimlo
