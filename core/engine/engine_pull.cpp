// The engine's answers to a ledger pull, and the once-per-round pull.
#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/ledger_heads.h"
#include "core/engine/ledger_pull.h"
#include "core/engine/storage_identity.h"
#include "core/log.h"
#include "core/record/kinds.h"

namespace brimlo {

namespace {

// No peer set speaks the heads exchange yet: nobody is asked, and this
// device's own pushes are still judged.
class NoLedgerPeers final : public engine::LedgerPeers {
 public:
  std::vector<engine::PeerBody> directory() override { return {}; }
  bool online() const override { return false; }
  std::vector<std::pair<engine::Id16, std::vector<engine::HeadRef>>> ask_heads(
      const std::vector<engine::HeadRef>&) override {
    return {};
  }
  std::optional<std::vector<uint8_t>> batch(const engine::Id16&, const engine::Id16&, uint64_t) override {
    return std::nullopt;
  }
};

class EnginePullHost final : public engine::PullHost {
 public:
  explicit EnginePullHost(Engine& e) : e_(e) {}

  // A session run over the storages; adopting it hands the ledger core its snapshot.
  Status refresh_members() override { return e_.refresh_members(); }
  void refresh_settings() override {}
  std::vector<std::string> expected_storages() const override {
    const std::set<std::string> drained = e_.drained_storages();
    std::vector<std::string> out;
    for (const StorageSpec& spec : e_.config().storages)
      if (!std::holds_alternative<StorageSpec::Pool>(spec.v) && !spec.is_cold() && !drained.contains(spec.name()))
        out.push_back(spec.name());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool is_carrier(const std::string& storage) const override {
    for (const StorageSpec& spec : e_.config().storages)
      if (const auto* dir = std::get_if<StorageSpec::LocalDir>(&spec.v); dir && dir->name == storage)
        return dir->carrier;
    return false;
  }
  Result<std::string> storage_identity(Storage& storage) override { return engine::storage_identity(storage); }
  std::optional<std::string> recorded_identity(const std::string& storage) override {
    auto locked = e_.health().lock();
    const auto& ids = locked.file().ids;
    auto it = ids.find(storage);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  }
  void record_identity(const std::string& storage, const std::string& id) override {
    auto locked = e_.health().lock();
    locked.file().ids[storage] = id;
    locked.save();
  }
  uint64_t lamport() const override { return e_.clock().next; }
  Status observe_clock(uint64_t seen) override { return e_.observe_clock(seen); }
  uint64_t now() const override { return engine::now_secs(); }
  Status catch_up() override {
    BRIMLO_TRY(engine::p2p_catch_up(e_.ledger3(), *this, peers_));
    return {};
  }
  Result<std::vector<engine::RollbackWarning>> judge_rollback(
      uint64_t since, const std::vector<engine::StorageView>& views) override {
    return engine::p2p_judge_rollback(e_.ledger3(), *this, peers_, since, views);
  }
  std::map<engine::Id16, uint64_t> proved_heads() const override {
    std::map<engine::Id16, uint64_t> out;
    for (const auto& [device, proved] : engine::HeadsWatch::load(e_.home()).proved)
      if (auto id = record::parse_id16(device)) out[*id] = proved.seq;
    return out;
  }

 private:
  Engine& e_;
  NoLedgerPeers peers_;
};

}  // namespace

Result<std::vector<Id>> Engine::pull_ledger3() {
  EnginePullHost host(*this);
  auto forked = BRIMLO_TRY(engine::pull_ledger3(ledger3(), host));
  std::vector<Id> out;
  for (const engine::Id16& d : forked) out.push_back(Id::from_text_unchecked(record::hex16(d)));
  return out;
}

Result<std::vector<Id>> Engine::pull_ledger_once() {
  if (pull_slot_ && *pull_slot_) return **pull_slot_;
  std::optional<std::vector<Id>> kept = health_.kept_pull();
  if (!kept) {
    kept = BRIMLO_TRY(pull_ledger3());
    health_.keep_pull(*kept);
  }
  if (pull_slot_) *pull_slot_ = *kept;
  return *kept;
}

bool Engine::arm_pull_slot() {
  if (pull_slot_) return false;
  pull_slot_.emplace();
  return true;
}

void Engine::clear_pull_slot() { pull_slot_.reset(); }

}  // namespace brimlo
