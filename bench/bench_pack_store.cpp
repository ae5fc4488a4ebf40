// Chunk sealing and the pack store's write path: MB/s on one core and across
// threads (each thread seals or writes on its own, as upload workers do).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <random>

#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/hex.h"
#include "core/pack.h"
#include "core/pack_store.h"
#include "core/storage_local.h"
#include "tests/support/folder_keys.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;
using testing::kTestVaultId;

constexpr size_t kChunk = 1 << 20;

std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t x = rng();
    std::memcpy(v.data() + i, &x, 8);
  }
  return v;
}

// Text-like bytes that zstd shrinks to about a third.
std::vector<uint8_t> compressible_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(1);
  for (auto& b : v) b = static_cast<uint8_t>('a' + rng() % 8);
  return v;
}

const vault::FolderKeys& keys() {
  static const vault::FolderKeys k = testing::folder_keys();
  return k;
}

void pack_and_seal(benchmark::State& state, const std::vector<uint8_t>& plain) {
  const std::string object = chunk_seal::object_name(keys(), plain);
  std::vector<uint8_t> packed;
  for (auto _ : state) {
    pack::pack_into(plain, packed);
    auto sealed = chunk_seal::seal_packed(keys(), kTestVaultId, object, 0, plain.size(), packed);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

void BM_PackSealIncompressible(benchmark::State& state) {
  static const auto data = random_bytes(kChunk, 1);
  pack_and_seal(state, data);
}
BENCHMARK(BM_PackSealIncompressible)->ThreadRange(1, 8)->UseRealTime();

void BM_PackSealCompressible(benchmark::State& state) {
  static const auto data = compressible_bytes(kChunk);
  pack_and_seal(state, data);
}
BENCHMARK(BM_PackSealCompressible)->ThreadRange(1, 8)->UseRealTime();

// Naming a chunk: the keyed hash of its plaintext, made before sealing.
void BM_NameChunk(benchmark::State& state) {
  static const auto data = random_bytes(kChunk, 2);
  for (auto _ : state) benchmark::DoNotOptimize(chunk_seal::object_name(keys(), data));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_NameChunk);

void BM_OpenIncompressible(benchmark::State& state) {
  static const auto data = random_bytes(kChunk, 3);
  const std::string object = chunk_seal::object_name(keys(), data);
  const auto sealed = std::move(chunk_seal::seal_chunk(keys(), kTestVaultId, object, 0, data)).value();
  for (auto _ : state) benchmark::DoNotOptimize(chunk_seal::open_chunk(keys(), kTestVaultId, object, 0, data.size(), sealed));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_OpenIncompressible)->ThreadRange(1, 8)->UseRealTime();

// `put_pack` of 60 sealed 1 MiB chunks (one 64 MiB pack) per call to a local
// directory, from several upload threads sharing one pack store.
struct PutWorld {
  testing::TempDir dir;
  std::shared_ptr<PackStore> store;
};
std::unique_ptr<PutWorld> g_world;
std::atomic<uint64_t> g_names{0};

void BM_PutPackLocalDir(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_world = std::make_unique<PutWorld>();
    std::shared_ptr<Storage> backend = std::move(LocalDirStorage::make("home", g_world->dir.path())).value();
    auto ctx = std::make_shared<PackContext>();
    g_world->store = std::make_shared<PackStore>(backend, ctx, ctx->store_state("home"), 64 << 20);
  }
  const auto member = random_bytes(kChunk + chunk_seal::kOverhead + 1, 4 + state.thread_index());
  std::vector<PackItem> items(60, PackItem{"", member});
  for (auto _ : state) {
    for (auto& [object, bytes] : items) {
      uint64_t n = g_names++;
      object = hex::encode(crypto::blake3({reinterpret_cast<const uint8_t*>(&n), sizeof n}));
    }
    auto flags = g_world->store->put_pack(items);
    if (!flags.ok()) state.SkipWithError(flags.error().full().c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(items.size() * member.size()));
  if (state.thread_index() == 0) g_world.reset();
}
BENCHMARK(BM_PutPackLocalDir)->Threads(1)->Threads(2)->Threads(4)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
