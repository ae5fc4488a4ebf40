// The folder scan over a generated corpus: a first scan (everything read,
// chunked, compressed, sealed and named) and an unchanged rescan (one lstat
// per file, no content read). The default corpus is small enough for a quick
// run; BRIMLO_BENCH_FULL=1 makes the full one: 30,000 small text files, 250
// photos of 1 to 8 MiB and three files of 100 to 200 MiB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>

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

struct Corpus {
  testing::TempDir dir;
  uint64_t bytes = 0;
  uint64_t files = 0;

  Corpus() {
    const bool full = std::getenv("BRIMLO_BENCH_FULL") != nullptr;
    std::mt19937_64 rng(42);
    auto random_file = [&](const fs::path& p, uint64_t size) {
      fs::create_directories(p.parent_path());
      std::ofstream out(p, std::ios::binary);
      std::vector<uint64_t> block(8192);
      for (uint64_t done = 0; done < size;) {
        for (auto& w : block) w = rng();
        const uint64_t n = std::min<uint64_t>(size - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
      }
      bytes += size, ++files;
    };
    const int texts = full ? 30000 : 3000;
    for (int i = 0; i < texts; ++i) {
      std::string text;
      for (int line = 0; line < 20; ++line) text += "line " + std::to_string(line) + " of note " + std::to_string(i) + "\n";
      std::ofstream(dir.write("notes/" + std::to_string(i % 100) + "/n" + std::to_string(i) + ".txt")) << text;
      bytes += text.size(), ++files;
    }
    const int photos = full ? 250 : 10;
    for (int i = 0; i < photos; ++i)
      random_file(dir.path() / "photos" / ("p" + std::to_string(i) + ".jpg"), (1 + rng() % 8) << 20);
    const int big = full ? 3 : 1;
    for (int i = 0; i < big; ++i)
      random_file(dir.path() / "video" / ("v" + std::to_string(i) + ".mov"), full ? (100 + 50 * i) << 20 : 32 << 20);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

vault::FolderRecord folder() {
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked(std::string(testing::kTestFolderId));
  r.name = "Bench";
  r.key_hex = SecretText(std::string(64, '1'));
  return r;
}

void BM_ScanFresh(benchmark::State& state) {
  Corpus& c = corpus();
  const vault::FolderRecord record = folder();
  for (auto _ : state) {
    engine::FolderState folder_state;
    BenchHost host;
    auto counts = engine::scan_folder(host, record, nullptr, c.dir.path(), folder_state);
    if (!counts.ok()) state.SkipWithError(counts.error().full().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(c.bytes * state.iterations()));
  state.counters["files"] = static_cast<double>(c.files);
}
BENCHMARK(BM_ScanFresh)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ScanUnchanged(benchmark::State& state) {
  Corpus& c = corpus();
  const vault::FolderRecord record = folder();
  engine::FolderState folder_state;
  BenchHost host;
  if (!engine::scan_folder(host, record, nullptr, c.dir.path(), folder_state).ok()) state.SkipWithError("first scan");
  for (auto _ : state) {
    auto counts = engine::scan_folder(host, record, nullptr, c.dir.path(), folder_state);
    if (!counts.ok() || counts->changed != 0) state.SkipWithError("rescan changed something");
  }
  state.SetItemsProcessed(static_cast<int64_t>(c.files * state.iterations()));
}
BENCHMARK(BM_ScanUnchanged)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
