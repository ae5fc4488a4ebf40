// The engine's side of the folder scan: what the scan asks of the engine.
#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/folder_state.h"
#include "core/engine/scan.h"

namespace brimlo {

namespace {

class EngineScanHost final : public engine::ScanHost {
 public:
  explicit EngineScanHost(Engine& e) : e_(e), vault_id_(e.local_vault().vault_id.str()) {}

  const Id& device() const override { return e_.local_vault().device_id; }
  const std::string& vault_id() const override { return vault_id_; }
  Result<uint64_t> tick() override { return e_.tick(); }
  void add_event(ledger::Event event) override { e_.ledger3().legacy().push_back(std::move(event)); }
  fsmeta::Caps caps() const override { return {}; }
  std::optional<names::LocalRules> local_rules() const override { return std::nullopt; }
  std::optional<engine::folder_safety::FolderPaused> hold_local_deletions(
      const vault::FolderRecord& record, const std::filesystem::path& root, engine::FolderState& state,
      const std::vector<std::string>& paths) override {
    return e_.hold_local_deletions(record, root, state, paths);
  }
  Status record_trash(const vault::FolderRecord& record, const engine::FolderState& state,
                      const std::vector<engine::Replaced>& deleted) override {
    return e_.trash_record_deletions(record, state, deleted);
  }
  Status record_history(const vault::FolderRecord& record, std::vector<engine::Replaced> replaced) override {
    return e_.history_record_replacements(record, std::move(replaced));
  }
  Status save_state(const Id& folder, const engine::FolderState& state) override {
    return e_.save_state(folder, state);
  }
  void walked(uint64_t ignored, uint64_t metadata_changed) override { counters_ = {ignored, metadata_changed}; }
  std::pair<uint64_t, uint64_t> counters() const { return counters_; }

 private:
  Engine& e_;
  std::string vault_id_;
  std::pair<uint64_t, uint64_t> counters_{0, 0};
};

}  // namespace

Result<std::pair<uint64_t, uint64_t>> Engine::scan(const vault::FolderRecord& record, const std::filesystem::path& root,
                                                   engine::FolderState& state) {
  const vault::FolderMount* mount = folder_mount(record.folder_id.str());
  if (mount && mount->encrypted)
    return Error::fmt("folder {} is kept encrypted on this device; its scan is not available in this build",
                      record.name);
  EngineScanHost host(*this);
  auto counts = engine::scan_folder(host, record, mount, root, state);
  last_scan_ = host.counters();
  if (!counts.ok()) return std::move(counts).error();
  return std::pair{counts->scanned, counts->changed};
}

}  // namespace brimlo
