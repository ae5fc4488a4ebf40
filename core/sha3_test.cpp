#include "core/sha3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "core/hex.h"

namespace brimlo::sha3 {
namespace {

// OpenSSL's one-shot digests are the oracle for every length around the rates.
std::vector<uint8_t> openssl_digest(const EVP_MD* md, const std::vector<uint8_t>& in, size_t out_len) {
  std::vector<uint8_t> out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, in.data(), in.size());
  if (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) {
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
  } else {
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &n);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(Sha3, KnownAnswers) {
  EXPECT_EQ(hex::encode(sha3_256({})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  std::vector<uint8_t> out(32);
  shake128({}, out);
  EXPECT_EQ(hex::encode(out), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
}

TEST(Sha3, MatchesOpenSslAcrossRateBoundaries) {
  for (size_t n : {0, 1, 7, 8, 71, 72, 73, 135, 136, 137, 167, 168, 169, 500, 1000}) {
    std::vector<uint8_t> in(n);
    for (size_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(i * 13 + 5);
    auto a = sha3_256(in);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.end()), openssl_digest(EVP_sha3_256(), in, 32)) << n;
    auto b = sha3_512(in);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end()), openssl_digest(EVP_sha3_512(), in, 64)) << n;
    // Absorbed in pieces and squeezed in odd steps: same stream as one-shot.
    for (bool is128 : {true, false}) {
      std::vector<uint8_t> want = openssl_digest(is128 ? EVP_shake128() : EVP_shake256(), in, 700);
      Sponge s(is128 ? Shake128::kRate : Shake256::kRate, 0x1f);
      for (size_t off = 0; off < n; off += 5) s.absorb(std::span(in).subspan(off, std::min<size_t>(5, n - off)));
      std::vector<uint8_t> got(700);
      for (size_t off = 0; off < got.size(); off += 33)
        s.squeeze(std::span(got).subspan(off, std::min<size_t>(33, got.size() - off)));
      EXPECT_EQ(got, want) << n << (is128 ? " shake128" : " shake256");
    }
  }
}

}  // namespace
}  // namespace brimlo::sha3
