// Hybrid (Ed25519 + ML-DSA-65) signing keys: making, signing, verifying, and
// ML-DSA-65 alone. Messages change every iteration, so signing times average
// over the rejection loop's varying number of attempts.
#include <benchmark/benchmark.h>

#include "core/mldsa.h"
#include "core/signing.h"

namespace {

using namespace brimlo;
using crypto::SigningKey;
using crypto::VerifyingKey;

std::vector<uint8_t> seed_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 29 + 3);
  return v;
}

// A record-sized message whose first bytes count the iterations.
struct Messages {
  std::vector<uint8_t> m = std::vector<uint8_t>(256, 0x42);
  uint64_t n = 0;
  const std::vector<uint8_t>& next() {
    ++n;
    for (int i = 0; i < 8; ++i) m[i] = static_cast<uint8_t>(n >> (8 * i));
    return m;
  }
};

void BM_HybridKeygen(benchmark::State& state) {
  auto bytes = seed_bytes(64);
  for (auto _ : state) {
    bytes[0]++;
    benchmark::DoNotOptimize(SigningKey::from_bytes(bytes));
  }
}
BENCHMARK(BM_HybridKeygen);

void BM_HybridSign(benchmark::State& state) {
  auto key = SigningKey::from_bytes(seed_bytes(64)).value();
  Messages msgs;
  for (auto _ : state) benchmark::DoNotOptimize(key.sign(msgs.next()));
}
BENCHMARK(BM_HybridSign);

// Verification of many signatures under one loaded key, as a ledger pull does.
void BM_HybridVerify(benchmark::State& state) {
  auto key = SigningKey::from_bytes(seed_bytes(64)).value();
  VerifyingKey vk = key.verifying_key();
  std::vector<std::vector<uint8_t>> msgs, sigs;
  Messages gen;
  for (int i = 0; i < 64; ++i) {
    msgs.push_back(gen.next());
    sigs.push_back(key.sign(msgs.back()));
  }
  size_t i = 0;
  for (auto _ : state) {
    auto s = vk.verify(crypto::kAlgHybrid, msgs[i % 64], sigs[i % 64]);
    if (!s.ok()) state.SkipWithError("verification failed");
    ++i;
  }
}
BENCHMARK(BM_HybridVerify);

void BM_HybridVerifyingKeyLoad(benchmark::State& state) {
  auto bytes = SigningKey::from_bytes(seed_bytes(64)).value().verifying_key().to_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(VerifyingKey::from_bytes(bytes));
}
BENCHMARK(BM_HybridVerifyingKeyLoad);

void BM_Ed25519Sign(benchmark::State& state) {
  auto key = SigningKey::from_bytes(seed_bytes(32)).value();
  Messages msgs;
  for (auto _ : state) benchmark::DoNotOptimize(key.sign(msgs.next()));
}
BENCHMARK(BM_Ed25519Sign);

void BM_Ed25519Verify(benchmark::State& state) {
  auto key = SigningKey::from_bytes(seed_bytes(32)).value();
  VerifyingKey vk = key.verifying_key();
  Messages msgs;
  const auto& m = msgs.next();
  auto sig = key.sign(m);
  for (auto _ : state) benchmark::DoNotOptimize(vk.verify(crypto::kAlgEd25519, m, sig));
}
BENCHMARK(BM_Ed25519Verify);

void BM_MlDsaKeygen(benchmark::State& state) {
  std::array<uint8_t, mldsa::kSeedBytes> seed{};
  for (auto _ : state) {
    seed[0]++;
    benchmark::DoNotOptimize(mldsa::keygen(seed));
  }
}
BENCHMARK(BM_MlDsaKeygen);

void BM_MlDsaSign(benchmark::State& state) {
  std::array<uint8_t, mldsa::kSeedBytes> seed{};
  auto kp = mldsa::keygen(seed);
  Messages msgs;
  for (auto _ : state) benchmark::DoNotOptimize(mldsa::sign(kp.private_key, msgs.next(), {}, mldsa::Rnd{}));
}
BENCHMARK(BM_MlDsaSign);

void BM_MlDsaVerify(benchmark::State& state) {
  std::array<uint8_t, mldsa::kSeedBytes> seed{};
  auto kp = mldsa::keygen(seed);
  Messages gen;
  const auto& m = gen.next();
  auto sig = mldsa::sign(kp.private_key, m, {}, mldsa::Rnd{}).value();
  for (auto _ : state) benchmark::DoNotOptimize(mldsa::verify(kp.public_key, m, {}, sig));
}
BENCHMARK(BM_MlDsaVerify);

}  // namespace
