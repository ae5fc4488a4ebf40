#include "core/mlkem.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/sha3.h"
#include "tests/support/testdata.h"

namespace brimlo::mlkem {
namespace {

using brimlo::testing::testdata_json;
using brimlo::testing::to_hex;
using brimlo::testing::unhex;
using Bytes = std::vector<uint8_t>;

// The expected results of one ACVP file, by tcId.
std::map<int, json::Value> results_by_tc(const json::Value& doc) {
  std::map<int, json::Value> out;
  for (const auto& g : doc["testGroups"])
    for (const auto& t : g["tests"]) out[t["tcId"].get<int>()] = t;
  return out;
}

Bytes field(const json::Value& t, const char* name) { return unhex(t[name].get<std::string>()); }

template <size_t N>
std::span<const uint8_t, N> fixed(const Bytes& b) {
  EXPECT_EQ(b.size(), N);
  return std::span<const uint8_t, N>(b.data(), N);
}

TEST(MlKem768, AcvpKeyGen) {
  auto prompt = testdata_json("mlkem768_acvp_keyGen_prompt.json");
  auto expected = results_by_tc(testdata_json("mlkem768_acvp_keyGen_expectedResults.json"));
  size_t count = 0;
  for (const auto& g : prompt["testGroups"]) {
    ASSERT_EQ(g["parameterSet"].get<std::string>(), "ML-KEM-768");
    for (const auto& t : g["tests"]) {
      int tc = t["tcId"].get<int>();
      Bytes d = field(t, "d"), z = field(t, "z");
      Bytes ek(kEncapsKeyBytes), dk(kDecapsKeyBytes);
      keygen_internal(fixed<32>(d), fixed<32>(z), std::span<uint8_t, kEncapsKeyBytes>(ek),
                      std::span<uint8_t, kDecapsKeyBytes>(dk));
      const auto& want = expected.at(tc);
      EXPECT_EQ(to_hex(ek), to_hex(field(want, "ek"))) << "tcId " << tc;
      EXPECT_EQ(to_hex(dk), to_hex(field(want, "dk"))) << "tcId " << tc;
      EXPECT_TRUE(check_encaps_key(ek)) << tc;
      EXPECT_TRUE(check_decaps_key(dk)) << tc;
      ++count;
    }
  }
  EXPECT_EQ(count, 25u);
}

TEST(MlKem768, AcvpEncapDecap) {
  auto prompt = testdata_json("mlkem768_acvp_encapDecap_prompt.json");
  auto expected = results_by_tc(testdata_json("mlkem768_acvp_encapDecap_expectedResults.json"));
  std::map<std::string, size_t> counts;
  size_t rejected_keys = 0, accepted_keys = 0, implicit_rejections = 0;
  for (const auto& g : prompt["testGroups"]) {
    ASSERT_EQ(g["parameterSet"].get<std::string>(), "ML-KEM-768");
    std::string function = g["function"].get<std::string>();
    for (const auto& t : g["tests"]) {
      int tc = t["tcId"].get<int>();
      const auto& want = expected.at(tc);
      if (function == "encapsulation") {
        Bytes ek = field(t, "ek"), m = field(t, "m");
        ASSERT_TRUE(check_encaps_key(ek)) << tc;
        Bytes k(kSharedBytes), c(kCiphertextBytes);
        encaps_internal(fixed<kEncapsKeyBytes>(ek), fixed<32>(m), std::span<uint8_t, kSharedBytes>(k),
                        std::span<uint8_t, kCiphertextBytes>(c));
        EXPECT_EQ(to_hex(c), to_hex(field(want, "c"))) << "tcId " << tc;
        EXPECT_EQ(to_hex(k), to_hex(field(want, "k"))) << "tcId " << tc;
      } else if (function == "decapsulation") {
        Bytes dk = field(t, "dk"), c = field(t, "c");
        ASSERT_TRUE(check_decaps_key(dk)) << tc;
        Bytes k(kSharedBytes);
        decaps_internal(fixed<kDecapsKeyBytes>(dk), fixed<kCiphertextBytes>(c), std::span<uint8_t, kSharedBytes>(k));
        EXPECT_EQ(to_hex(k), to_hex(field(want, "k"))) << "tcId " << tc;
        // Which cases took the implicit-rejection path: K = J(z ‖ c).
        Bytes j_in(dk.end() - 32, dk.end());
        j_in.insert(j_in.end(), c.begin(), c.end());
        Bytes k_bar(32);
        sha3::shake256(j_in, k_bar);
        if (k == k_bar) ++implicit_rejections;
      } else if (function == "decapsulationKeyCheck") {
        bool ok = check_decaps_key(field(t, "dk"));
        EXPECT_EQ(ok, want["testPassed"].get<bool>()) << "tcId " << tc;
        (ok ? accepted_keys : rejected_keys)++;
      } else if (function == "encapsulationKeyCheck") {
        bool ok = check_encaps_key(field(t, "ek"));
        EXPECT_EQ(ok, want["testPassed"].get<bool>()) << "tcId " << tc;
        (ok ? accepted_keys : rejected_keys)++;
      } else {
        ADD_FAILURE() << "unknown function " << function;
      }
      counts[function]++;
    }
  }
  EXPECT_EQ(counts["encapsulation"], 25u);
  EXPECT_EQ(counts["decapsulation"], 10u);
  EXPECT_EQ(counts["decapsulationKeyCheck"], 10u);
  EXPECT_EQ(counts["encapsulationKeyCheck"], 10u);
  // The decapsulation cases include modified ciphertexts, answered by implicit
  // rejection, and valid ones.
  EXPECT_GT(implicit_rejections, 0u);
  EXPECT_LT(implicit_rejections, 10u);
  // Both verdicts occur, so neither check passes by always answering the same.
  EXPECT_GT(rejected_keys, 0u);
  EXPECT_GT(accepted_keys, 0u);
}

// Compress and Decompress against the exact rational rounding of section 4.2.1
// (round(x) = floor(x + 1/2)), for every input of every d that ML-KEM-768 uses.
TEST(MlKem768, CompressionIsExact) {
  constexpr uint64_t q = 3329;
  for (unsigned d : {1u, 4u, 10u, 11u}) {
    for (uint64_t x = 0; x < q; ++x) {
      uint64_t want = (((x << (d + 1)) + q) / (2 * q)) % (uint64_t{1} << d);
      ASSERT_EQ(detail::compress(static_cast<uint16_t>(x), d), want) << "d=" << d << " x=" << x;
    }
    for (uint64_t y = 0; y < (uint64_t{1} << d); ++y) {
      uint64_t want = (2 * q * y + (uint64_t{1} << d)) >> (d + 1);
      ASSERT_EQ(detail::decompress(static_cast<uint16_t>(y), d), want) << "d=" << d << " y=" << y;
    }
  }
}

struct KeyPair {
  Bytes ek = Bytes(kEncapsKeyBytes), dk = Bytes(kDecapsKeyBytes);
};
KeyPair keypair(uint8_t seed) {
  Bytes d(32, seed), z(32, static_cast<uint8_t>(seed + 1));
  KeyPair kp;
  keygen_internal(fixed<32>(d), fixed<32>(z), std::span<uint8_t, kEncapsKeyBytes>(kp.ek),
                  std::span<uint8_t, kDecapsKeyBytes>(kp.dk));
  return kp;
}

// A changed ciphertext gives K̄ = J(z ‖ c), and nothing else.
TEST(MlKem768, ImplicitRejection) {
  KeyPair kp = keypair(7);
  Bytes m(32, 0x42), k(32), c(kCiphertextBytes);
  encaps_internal(fixed<kEncapsKeyBytes>(kp.ek), fixed<32>(m), std::span<uint8_t, 32>(k),
                  std::span<uint8_t, kCiphertextBytes>(c));
  Bytes k2(32);
  decaps_internal(fixed<kDecapsKeyBytes>(kp.dk), fixed<kCiphertextBytes>(c), std::span<uint8_t, 32>(k2));
  EXPECT_EQ(k2, k);
  for (size_t pos : {size_t{0}, size_t{500}, size_t{959}, size_t{960}, kCiphertextBytes - 1}) {
    Bytes bad = c;
    bad[pos] ^= 0x01;
    Bytes got(32);
    decaps_internal(fixed<kDecapsKeyBytes>(kp.dk), fixed<kCiphertextBytes>(bad), std::span<uint8_t, 32>(got));
    Bytes j_in(kp.dk.end() - 32, kp.dk.end());
    j_in.insert(j_in.end(), bad.begin(), bad.end());
    Bytes k_bar(32);
    sha3::shake256(j_in, k_bar);
    EXPECT_EQ(got, k_bar) << pos;
    EXPECT_NE(got, k) << pos;
  }
}

TEST(MlKem768, KeyChecksRefuseWrongLengthsAndBadValues) {
  KeyPair kp = keypair(1);
  EXPECT_TRUE(check_encaps_key(kp.ek));
  EXPECT_FALSE(check_encaps_key(std::span(kp.ek).first(kEncapsKeyBytes - 1)));
  Bytes longer = kp.ek;
  longer.push_back(0);
  EXPECT_FALSE(check_encaps_key(longer));
  // The first coefficient set to 3329, then to 4095: no longer a canonical encoding.
  for (uint16_t v : {uint16_t{3329}, uint16_t{4095}}) {
    Bytes bad = kp.ek;
    bad[0] = static_cast<uint8_t>(v);
    bad[1] = static_cast<uint8_t>((bad[1] & 0xf0) | (v >> 8));
    EXPECT_FALSE(check_encaps_key(bad)) << v;
  }
  // The last coefficient (upper 12 bits of bytes 1150..1151) set to 3328 is fine.
  Bytes edge = kp.ek;
  edge[1150] = static_cast<uint8_t>((edge[1150] & 0x0f) | ((3328 & 0x0f) << 4));
  edge[1151] = static_cast<uint8_t>(3328 >> 4);
  EXPECT_TRUE(check_encaps_key(edge));
  edge[1151] = static_cast<uint8_t>(3329 >> 4);
  edge[1150] = static_cast<uint8_t>((edge[1150] & 0x0f) | ((3329 & 0x0f) << 4));
  EXPECT_FALSE(check_encaps_key(edge));

  EXPECT_TRUE(check_decaps_key(kp.dk));
  EXPECT_FALSE(check_decaps_key(std::span(kp.dk).first(kDecapsKeyBytes - 1)));
  Bytes bad_dk = kp.dk;
  bad_dk[1152 + 10] ^= 1;  // the copy of ek no longer matches H(ek)
  EXPECT_FALSE(check_decaps_key(bad_dk));
}

}  // namespace
}  // namespace brimlo::mlkem
