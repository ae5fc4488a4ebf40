// Operations per second of the hybrid key encapsulation x25519+ml-kem-768, and
// of the ML-KEM-768 part alone.
#include <benchmark/benchmark.h>

#include <array>

#include "core/kem.h"
#include "core/mlkem.h"

namespace {

using namespace brimlo;

// A new key and its public key, as a device does when it is set up.
void BM_HybridKeygen(benchmark::State& state) {
  for (auto _ : state) {
    kem::DecapsKey dk = kem::DecapsKey::generate();
    benchmark::DoNotOptimize(dk.public_key());
  }
  state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HybridKeygen);

void BM_HybridEncapsulate(benchmark::State& state) {
  kem::EncapsKey ek = kem::DecapsKey::generate().public_key();
  for (auto _ : state) benchmark::DoNotOptimize(ek.encapsulate());
  state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HybridEncapsulate);

void BM_HybridDecapsulate(benchmark::State& state) {
  kem::DecapsKey dk = kem::DecapsKey::generate();
  auto enc = dk.public_key().encapsulate();
  for (auto _ : state) benchmark::DoNotOptimize(dk.decapsulate(enc->ciphertext));
  state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HybridDecapsulate);

// An ML-KEM-768 key pair and one ciphertext to it, from fixed seeds.
struct MlKemFixture {
  std::array<uint8_t, 32> d{1}, z{2}, m{3}, k{};
  std::array<uint8_t, mlkem::kEncapsKeyBytes> ek{};
  std::array<uint8_t, mlkem::kDecapsKeyBytes> dk{};
  std::array<uint8_t, mlkem::kCiphertextBytes> c{};
  void keygen() { mlkem::keygen_internal(d, z, ek, dk); }
  void encaps() { mlkem::encaps_internal(ek, m, k, c); }
  void decaps() { mlkem::decaps_internal(dk, c, k); }
};

void BM_MlKem768Keygen(benchmark::State& state) {
  MlKemFixture f;
  for (auto _ : state) {
    f.keygen();
    benchmark::DoNotOptimize(f.ek.data());
  }
  state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MlKem768Keygen);

void BM_MlKem768Encaps(benchmark::State& state) {
  MlKemFixture f;
  f.keygen();
  for (auto _ : state) {
    f.encaps();
    benchmark::DoNotOptimize(f.k.data());
  }
  state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MlKem768Encaps);

void BM_MlKem768Decaps(benchmark::State& state) {
  MlKemFixture f;
  f.keygen();
  f.encaps();
  for (auto _ : state) {
    f.decaps();
    benchmark::DoNotOptimize(f.k.data());
  }
  state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MlKem768Decaps);

}  // namespace
