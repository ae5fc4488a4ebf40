// The push over the generated corpus (bench/corpus.h) to one local-directory
// storage: a fresh push (scan, seal, pack, write, publish) and an unchanged
// rerun (a scan that reads nothing and an upload that finds every block
// stored). Peak resident memory is reported beside the time.
#include <benchmark/benchmark.h>

#include "bench/corpus.h"
#include "bench/memory.h"
#include "core/engine/engine.h"
#include "core/engine/push_report.h"
#include "core/engine/scan.h"

namespace {

using namespace brimlo;
namespace fs = std::filesystem;

struct Setup {
  brimlo::testing::TempDir dir;
  std::optional<Engine> engine;
  std::string error;

  Setup() {
    auto created = Engine::init(dir.path() / "home", "Bench laptop", "a passphrase long enough");
    if (!created.ok()) {
      error = created.error().full();
      return;
    }
    engine.emplace(std::move(created->engine));
    fs::create_directories(dir.path() / "s1");
    engine->config().storages.push_back(StorageSpec{StorageSpec::LocalDir{.name = "s1", .path = dir.path() / "s1"}});
    if (auto saved = engine->config().save(engine->home()); !saved.ok()) error = saved.error().full();
    auto added = engine->add_folder("Bench", bench::corpus().root);
    if (!added.ok()) error = added.error().full();
  }
};

// The set-up engine, or none after marking the benchmark failed.
Engine* engine_for(benchmark::State& state) {
  static Setup s;
  if (s.error.empty()) return &*s.engine;
  state.SkipWithError(s.error.c_str());
  return nullptr;
}

void BM_PushFresh(benchmark::State& state) {
  Engine* e = engine_for(state);
  if (!e) return;
  for (auto _ : state) {
    auto report = e->push_with_scan("Bench", std::nullopt);
    if (!report.ok()) state.SkipWithError(report.error().full().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bench::corpus().bytes * state.iterations()));
  state.counters["files"] = static_cast<double>(bench::corpus().files);
  state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}
BENCHMARK(BM_PushFresh)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_PushUnchanged(benchmark::State& state) {
  Engine* e = engine_for(state);
  if (!e) return;
  for (auto _ : state) {
    auto report = e->push_with_scan("Bench", std::nullopt);
    if (!report.ok() || report->chunks_uploaded != 0) state.SkipWithError("the rerun uploaded something");
  }
  state.SetItemsProcessed(static_cast<int64_t>(bench::corpus().files * state.iterations()));
  state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}
BENCHMARK(BM_PushUnchanged)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
