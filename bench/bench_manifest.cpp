// Manifest bodies of large folders: building and encoding a base, decoding and
// validating it, and applying it to a fresh view.
#include <benchmark/benchmark.h>

#include "core/manifest3/state.h"

namespace {

using namespace brimlo;
using namespace brimlo::manifest3;

std::vector<FileEntry> folder_entries(size_t n) {
  std::vector<FileEntry> out(n);
  for (size_t i = 0; i < n; ++i) {
    FileEntry& e = out[i];
    e.path = "dir" + std::to_string(i % 100) + "/file-" + std::to_string(i) + ".dat";
    Id16 a{}, b{};
    a[0] = 1;
    b[0] = static_cast<uint8_t>(2 + i % 8);
    e.version = {{a, i + 1}, {b, 3}};
    e.size = 100'000;
    e.content_hash.emplace().fill(static_cast<uint8_t>(i));
    Chunk3 c;
    c.chunk.fill(static_cast<uint8_t>(i));
    c.object.fill(static_cast<uint8_t>(i >> 8));
    c.size = 100'000;
    e.chunks = {c};
    e.modified_by = b;
    e.modified_clock = i;
    e.held = true;
  }
  std::sort(out.begin(), out.end(), [](const FileEntry& x, const FileEntry& y) { return x.path < y.path; });
  return out;
}

BodyHeader base_header() {
  BodyHeader h;
  h.seq = 1;
  h.base = 1;
  h.device[0] = 9;
  return h;
}

void BM_ManifestBuildEncode(benchmark::State& state) {
  auto entries = folder_entries(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    compact::Writer w;
    ManifestBody::make(base_header(), entries, {}).encode(w);
    benchmark::DoNotOptimize(w.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ManifestBuildEncode)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ManifestDecodeApply(benchmark::State& state) {
  auto entries = folder_entries(static_cast<size_t>(state.range(0)));
  compact::Writer w;
  ManifestBody::make(base_header(), entries, {}).encode(w);
  for (auto _ : state) {
    compact::Reader r(w.view());
    auto body = ManifestBody::decode(r);
    WriterView view;
    view.device = body->device;
    auto applied = view.apply(*body, Hash32{});
    benchmark::DoNotOptimize(applied.ok());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ManifestDecodeApply)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
