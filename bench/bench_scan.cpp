// The folder scan over the generated corpus (bench/corpus.h): a first scan
// (everything read, chunked, compressed, sealed and named) and an unchanged
// rescan (one lstat per file, no content read).
#include <benchmark/benchmark.h>

#include "bench/corpus.h"
#include "core/engine/scan.h"
#include "tests/support/folder_keys.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;
namespace fs = std::filesystem;

class BenchHost final : public engine::ScanHost {
 public:
  const Id& device() const override { return device_; }
  const std::string& vault_id() const override { return vault_; }
  Result<uint64_t> tick() override { return ++clock_; }
  void add_event(ledger::Event) override {}
  fsmeta::Caps caps() const override { return {}; }
  std::optional<names::LocalRules> local_rules() const override { return names::LocalRules{false, false}; }
  std::optional<engine::folder_safety::FolderPaused> hold_local_deletions(const vault::FolderRecord&, const fs::path&,
                                                                          engine::FolderState&,
                                                                          const std::vector<std::string>&) override {
    return std::nullopt;
  }
  Status record_trash(const vault::FolderRecord&, const engine::FolderState&, const std::vector<engine::Replaced>&) override {
    return {};
  }
  Status record_history(const vault::FolderRecord&, std::vector<engine::Replaced>) override { return {}; }
  Status save_state(const Id&, const engine::FolderState&) override { return {}; }

 private:
  Id device_ = Id::from_text_unchecked("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  std::string vault_ = std::string(testing::kTestVaultId);
  uint64_t clock_ = 0;
};

vault::FolderRecord folder() {
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked(std::string(testing::kTestFolderId));
  r.name = "Bench";
  r.key_hex = SecretText(std::string(64, '1'));
  return r;
}

void BM_ScanFresh(benchmark::State& state) {
  bench::Corpus& c = bench::corpus();
  const vault::FolderRecord record = folder();
  for (auto _ : state) {
    engine::FolderState folder_state;
    BenchHost host;
    auto counts = engine::scan_folder(host, record, nullptr, c.root, folder_state);
    if (!counts.ok()) state.SkipWithError(counts.error().full().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(c.bytes * state.iterations()));
  state.counters["files"] = static_cast<double>(c.files);
}
BENCHMARK(BM_ScanFresh)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ScanUnchanged(benchmark::State& state) {
  bench::Corpus& c = bench::corpus();
  const vault::FolderRecord record = folder();
  engine::FolderState folder_state;
  BenchHost host;
  if (!engine::scan_folder(host, record, nullptr, c.root, folder_state).ok()) state.SkipWithError("first scan");
  for (auto _ : state) {
    auto counts = engine::scan_folder(host, record, nullptr, c.root, folder_state);
    if (!counts.ok() || counts->changed != 0) state.SkipWithError("rescan changed something");
  }
  state.SetItemsProcessed(static_cast<int64_t>(c.files * state.iterations()));
}
BENCHMARK(BM_ScanUnchanged)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
