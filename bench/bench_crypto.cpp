// Throughput of the hash and the sealing on the sizes chunks and packs have.
#include <benchmark/benchmark.h>

#include "core/crypto.h"
#include "core/sha3.h"

namespace {

using namespace brimlo::crypto;

std::vector<uint8_t> data(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

void BM_Blake3(benchmark::State& state) {
  auto buf = data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(blake3(buf));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(1 << 20)->Arg(16 << 20);

void BM_Blake3Keyed(benchmark::State& state) {
  auto buf = data(static_cast<size_t>(state.range(0)));
  std::array<uint8_t, 32> key{};
  for (auto _ : state) benchmark::DoNotOptimize(blake3_keyed(key, buf));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3Keyed)->Arg(1 << 20)->Arg(16 << 20);

void BM_Seal(benchmark::State& state) {
  auto buf = data(static_cast<size_t>(state.range(0)));
  std::array<uint8_t, 32> key{};
  auto aad = aad_for_format(3, "chunk");
  for (auto _ : state) benchmark::DoNotOptimize(encrypt(key, aad, buf));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(1 << 20)->Arg(16 << 20);

void BM_Open(benchmark::State& state) {
  auto buf = data(static_cast<size_t>(state.range(0)));
  std::array<uint8_t, 32> key{};
  auto aad = aad_for_format(3, "chunk");
  auto sealed = encrypt(key, aad, buf).value();
  for (auto _ : state) benchmark::DoNotOptimize(decrypt(key, aad, sealed));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Open)->Arg(1 << 20)->Arg(16 << 20);

void BM_DeriveChunkKey(benchmark::State& state) {
  SecretKey key = SecretKey::generate();
  std::array<uint8_t, 16> folder{};
  std::array<uint8_t, 32> object{};
  for (auto _ : state) benchmark::DoNotOptimize(key.derive_with_prefix(kFormat3, "chunk-key", {folder, object}));
}
BENCHMARK(BM_DeriveChunkKey);

}  // namespace

namespace {
void BM_KeccakF1600(benchmark::State& state) {
  uint64_t s[25] = {1};
  for (auto _ : state) {
    brimlo::sha3::keccak_f1600(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_KeccakF1600);
}  // namespace
