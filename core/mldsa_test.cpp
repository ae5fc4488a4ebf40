#include "core/mldsa.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/testdata.h"

namespace brimlo::mldsa {
namespace {

using brimlo::testing::testdata_json;
using brimlo::testing::unhex;
using Bytes = std::vector<uint8_t>;

Bytes field(const json::Value& v, const char* name) {
  return v.contains(name) ? unhex(v[name].get<std::string>()) : Bytes{};
}

template <size_t N>
std::array<uint8_t, N> fixed(const Bytes& b) {
  std::array<uint8_t, N> a{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
  return a;
}

Bytes bytes_of(const SecretBytes& s) { return Bytes(s.data(), s.data() + s.size()); }
template <size_t N>
Bytes bytes_of(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

bool has_flag(const json::Value& t, const std::string& flag) {
  for (const auto& f : t["flags"])
    if (f.get<std::string>() == flag) return true;
  return false;
}

// Verifies through the interface an ACVP group names: pure with a context,
// internal on M', or from an external mu.
Status verify_acvp(const json::Value& group, const json::Value& t, std::span<const uint8_t> sig) {
  auto pk = PublicKey::from_bytes(field(t, "pk"));
  if (!pk.ok()) return std::move(pk).error();
  if (group["externalMu"].get<bool>()) return verify_mu(*pk, fixed<kMuBytes>(field(t, "mu")), sig);
  if (group["signatureInterface"].get<std::string>() == "external")
    return verify(*pk, field(t, "message"), field(t, "context"), sig);
  return verify_internal(*pk, field(t, "message"), sig);
}

TEST(MlDsa, AcvpKeyGen) {
  auto doc = testdata_json("mldsa65_acvp_keyGen.json");
  size_t n = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      auto seed = fixed<kSeedBytes>(field(t, "seed"));
      KeyPair kp = keygen(seed);
      EXPECT_EQ(bytes_of(kp.public_key.encode()), field(t, "pk")) << t["tcId"];
      EXPECT_EQ(bytes_of(kp.private_key.encode()), field(t, "sk")) << t["tcId"];
      ++n;
    }
  }
  EXPECT_EQ(n, 25u);
}

// Every sigGen group through its own interface: pure with a context, internal
// on M', and from an external mu; deterministic (rnd all zeros) and hedged.
TEST(MlDsa, AcvpSigGen) {
  auto doc = testdata_json("mldsa65_acvp_sigGen.json");
  size_t n = 0;
  for (const auto& g : doc["testGroups"]) {
    const bool external = g["signatureInterface"].get<std::string>() == "external";
    const bool use_mu = g["externalMu"].get<bool>();
    const bool deterministic = g["deterministic"].get<bool>();
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(::testing::Message() << "group " << g["acvpGroupIndex"] << " case " << t["tcIndex"]);
      auto sk_bytes = field(t, "sk");
      auto sk = PrivateKey::decode(sk_bytes);
      ASSERT_TRUE(sk.ok());
      EXPECT_EQ(bytes_of(sk->encode()), sk_bytes);
      Rnd rnd{};
      if (!deterministic) rnd = fixed<kRndBytes>(field(t, "rnd"));
      Signature sig;
      if (use_mu) {
        sig = sign_mu(*sk, fixed<kMuBytes>(field(t, "mu")), rnd);
      } else if (external) {
        auto r = sign(*sk, field(t, "message"), field(t, "context"), rnd);
        ASSERT_TRUE(r.ok());
        sig = *r;
      } else {
        sig = sign_internal(*sk, field(t, "message"), rnd);
      }
      EXPECT_EQ(bytes_of(sig), field(t, "signature"));
      Status v = verify_acvp(g, t, sig);
      EXPECT_TRUE(v.ok()) << v.error().full();
      ++n;
    }
  }
  EXPECT_EQ(n, 90u);
}

TEST(MlDsa, AcvpSigVer) {
  auto doc = testdata_json("mldsa65_acvp_sigVer.json");
  size_t n = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(::testing::Message() << "group " << g["acvpGroupIndex"] << " case " << t["tcIndex"]);
      Status v = verify_acvp(g, t, field(t, "signature"));
      EXPECT_EQ(v.ok(), t["testPassed"].get<bool>()) << t["reason"];
      ++n;
    }
  }
  EXPECT_EQ(n, 45u);
}

TEST(MlDsa, WycheproofSignFromSeed) {
  auto doc = testdata_json("wycheproof_mldsa_65_sign_seed_test.json");
  size_t n = 0;
  for (const auto& g : doc["testGroups"]) {
    auto seed = field(g, "privateSeed");
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(::testing::Message() << "tcId " << t["tcId"] << " " << t["comment"]);
      const bool valid = t["result"].get<std::string>() == "valid";
      ++n;
      if (seed.size() != kSeedBytes) {
        EXPECT_FALSE(valid);  // a seed of any other length makes no key
        continue;
      }
      KeyPair kp = keygen(fixed<kSeedBytes>(seed));
      EXPECT_EQ(bytes_of(kp.public_key.encode()), field(g, "publicKey"));
      Rnd rnd{};
      if (t.contains("rnd")) rnd = fixed<kRndBytes>(field(t, "rnd"));
      if (!t.contains("msg")) {  // Sign_internal from mu alone
        ASSERT_TRUE(has_flag(t, "Internal"));
        Mu mu = fixed<kMuBytes>(field(t, "mu"));
        Signature sig = sign_mu(kp.private_key, mu, rnd);
        EXPECT_EQ(bytes_of(sig), field(t, "sig"));
        EXPECT_TRUE(verify_mu(kp.public_key, mu, sig).ok());
        continue;
      }
      auto msg = field(t, "msg");
      auto ctx = field(t, "ctx");
      auto sig = sign(kp.private_key, msg, ctx, rnd);
      ASSERT_EQ(sig.ok(), valid);
      if (!valid) {
        EXPECT_EQ(sig.error().full(), "ml-dsa context must be at most 255 bytes");
        continue;
      }
      EXPECT_EQ(bytes_of(*sig), field(t, "sig"));
      if (t.contains("mu")) {
        EXPECT_EQ(bytes_of(*mu_external(kp.public_key, msg, ctx)), field(t, "mu"));
        EXPECT_EQ(sign_mu(kp.private_key, fixed<kMuBytes>(field(t, "mu")), rnd), *sig);
      }
      EXPECT_TRUE(verify(kp.public_key, msg, ctx, *sig).ok());
    }
  }
  EXPECT_EQ(n, 105u);
}

TEST(MlDsa, WycheproofVerify) {
  auto doc = testdata_json("wycheproof_mldsa_65_verify_test.json");
  size_t n = 0;
  for (const auto& g : doc["testGroups"]) {
    auto pk = PublicKey::from_bytes(field(g, "publicKey"));
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(::testing::Message() << "tcId " << t["tcId"] << " " << t["comment"]);
      const bool valid = t["result"].get<std::string>() == "valid";
      ++n;
      if (!pk.ok()) {
        EXPECT_FALSE(valid);
        EXPECT_EQ(pk.error().full(), "ml-dsa public key must be 1952 bytes");
        continue;
      }
      Status v = verify(*pk, field(t, "msg"), field(t, "ctx"), field(t, "sig"));
      EXPECT_EQ(v.ok(), valid) << (v.ok() ? "" : v.error().full());
      if (v.ok()) continue;
      std::string expected;
      if (has_flag(t, "InvalidHintsEncoding") || has_flag(t, "IncorrectSignatureLength") ||
          has_flag(t, "InfinityNormViolation")) {
        expected = "ml-dsa signature: invalid encoding";
      } else if (has_flag(t, "InvalidContext")) {
        expected = "ml-dsa context must be at most 255 bytes";
      } else if (t["comment"].get<std::string>().find("bit flip in c_tilde") != std::string::npos) {
        expected = "ml-dsa signature verification failed";
      }
      if (!expected.empty()) {
        EXPECT_EQ(v.error().full(), expected);
      }
    }
  }
  EXPECT_EQ(n, 210u);
}

// Keys read back from their byte forms behave as the ones key generation made.
TEST(MlDsa, KeysRoundTripThroughBytes) {
  std::array<uint8_t, kSeedBytes> seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
  KeyPair kp = keygen(seed);
  auto pk = PublicKey::decode(kp.public_key.encode());
  EXPECT_EQ(pk.tr(), kp.public_key.tr());
  auto sk = PrivateKey::decode(kp.private_key.encode().span());
  ASSERT_TRUE(sk.ok());
  const Bytes msg = {1, 2, 3};
  auto sig = sign(*sk, msg, {}, Rnd{});
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(*sig, *sign(kp.private_key, msg, {}, Rnd{}));
  EXPECT_TRUE(verify(pk, msg, {}, *sig).ok());
  EXPECT_EQ(PrivateKey::decode(Bytes(kPrivateKeyBytes - 1)).error().full(), "ml-dsa private key must be 4032 bytes");
}

}  // namespace
}  // namespace brimlo::mldsa
