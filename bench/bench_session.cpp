// The membership session's refresh against the number of folders, grants per
// folder and storages: its time, and the storage calls it makes (counted by
// the fault-injecting storage, which forwards every call).
#include <benchmark/benchmark.h>

#include <memory>

#include "core/membership3/session.h"
#include "tests/support/memory_storage.h"
#include "tests/support/session_world.h"

namespace {

using brimlo::Storage;
using brimlo::membership3::Role;
using brimlo::testing::FaultStorage;
using brimlo::testing::SessionWorld;
using brimlo::testing::StorageOp;

void BM_SessionRefresh(benchmark::State& state) {
  const auto folders = static_cast<uint32_t>(state.range(0));
  const auto grants = static_cast<uint32_t>(state.range(1));
  const auto count = static_cast<size_t>(state.range(2));
  SessionWorld w(3, 0, count);
  w.put_devices(0);
  for (uint32_t f = 0; f < folders; ++f) {
    const auto folder = w.put_folder(0, {{1, Role::Editor}, {2, Role::Viewer}}, f);
    for (uint32_t g = 0; g < grants; ++g) w.put_grant(0, w.v.folder_grant(folder, 0, 0, 2, Role::Viewer));
  }
  std::vector<std::shared_ptr<FaultStorage>> counted;
  std::vector<Storage*> storages;
  for (Storage* s : w.storages()) {
    counted.push_back(std::make_shared<FaultStorage>(std::shared_ptr<Storage>(s, [](Storage*) {})));
    storages.push_back(counted.back().get());
  }
  auto m = brimlo::membership3::Membership::open_with_admins(brimlo::testing::VaultBuilder::kVault, storages, w.v.devices[2].signing,
                                                             w.v.devices[2].decaps, SessionWorld::keys(0, 0), {}, {});
  if (!m.ok() || m->granted.all().size() != folders) {
    state.SkipWithError("the session did not open");
    return;
  }
  auto calls = [&] {
    uint64_t lists = 0, gets = 0;
    for (const auto& c : counted) {
      lists += c->calls(StorageOp::List) + c->calls(StorageOp::ListAfter);
      gets += c->calls(StorageOp::Get) + c->calls(StorageOp::GetBounded);
    }
    return std::make_pair(lists, gets);
  };
  const auto before = calls();
  for (auto _ : state) {
    if (auto st = m->refresh(); !st.ok()) state.SkipWithError("refresh failed");
  }
  const auto after = calls();
  const auto runs = static_cast<double>(state.iterations());
  state.counters["lists"] = static_cast<double>(after.first - before.first) / runs;
  state.counters["gets"] = static_cast<double>(after.second - before.second) / runs;
}
BENCHMARK(BM_SessionRefresh)
    ->ArgNames({"folders", "grants", "storages"})
    ->ArgsProduct({{1, 8, 32}, {1, 4}, {1, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
