// What the storage health layer costs a healthy storage: 8 threads doing `get`
// of small objects on one local-directory storage, bare and behind
// `HealthStorage`; and the skipped path, where the storage is down and every
// `get` fails at once without touching it.
#include <benchmark/benchmark.h>

#include <errno.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/health_storage.h"
#include "core/storage_local.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;

constexpr int kObjects = 64;
constexpr size_t kObjectBytes = 4096;

struct World {
  testing::TempDir dir;
  std::vector<std::string> keys;
  std::unique_ptr<Storage> bare;
  std::unique_ptr<Storage> healthy;
  std::unique_ptr<Storage> down;

  World() {
    std::filesystem::create_directories(dir.path() / "home" / "state");
    std::filesystem::create_directories(dir.path() / "down-home" / "state");
    const Bytes object(kObjectBytes, 0x5a);
    auto fill = std::move(LocalDirStorage::make("local", dir.path() / "store")).value();
    for (int i = 0; i < kObjects; ++i) {
      keys.push_back("vault/objects/" + std::to_string(i));
      (void)fill->put_if_absent(keys.back(), object);
    }
    bare = std::move(LocalDirStorage::make("local", dir.path() / "store")).value();
    healthy = std::make_unique<engine::HealthStorage>(
        std::move(LocalDirStorage::make("local", dir.path() / "store")).value(), engine::Health(dir.path() / "home"));
    const engine::Health health(dir.path() / "down-home");
    (void)health.failed("local", Error::os(ETIMEDOUT, "get"));
    down = std::make_unique<engine::HealthStorage>(
        std::move(LocalDirStorage::make("local", dir.path() / "store")).value(), health);
  }
};

World& world() {
  static World w;
  return w;
}

void run_gets(benchmark::State& state, Storage& storage) {
  const auto& keys = world().keys;
  size_t i = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    auto r = storage.get(keys[i++ % keys.size()]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetBare(benchmark::State& state) { run_gets(state, *world().bare); }
void BM_GetWithHealth(benchmark::State& state) { run_gets(state, *world().healthy); }
void BM_GetSkippedWhileDown(benchmark::State& state) { run_gets(state, *world().down); }

BENCHMARK(BM_GetBare)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetWithHealth)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetSkippedWhileDown)->Threads(8)->UseRealTime();

}  // namespace
