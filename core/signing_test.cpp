#include "core/signing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <new>
#include <string>

#include "core/hex.h"
#include "core/sha3.h"
#include "tests/support/testdata.h"

namespace brimlo::crypto {
namespace {

using brimlo::testing::unhex;

std::vector<uint8_t> counting(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
  return v;
}

SigningKey key_from(const std::vector<uint8_t>& bytes) { return std::move(SigningKey::from_bytes(bytes).value()); }

std::string error_of(const Status& s) { return s.ok() ? "ok" : s.error().full(); }

const std::vector<uint8_t> kMessage = {'r', 'e', 'c', 'o', 'r', 'd', ' ', '4', '2'};

TEST(SigningKey, LengthsAndShapes) {
  for (size_t n : {0, 31, 33, 63, 65})
    EXPECT_EQ(SigningKey::from_bytes(counting(n)).error().full(),
              "signing key must be 32 (legacy) or 64 bytes, got " + std::to_string(n));
  for (size_t n : {0, 31, 33, 1952, 1983, 1985})
    EXPECT_EQ(VerifyingKey::from_bytes(counting(n)).error().full(),
              "public key must be 32 (legacy) or 1984 bytes, got " + std::to_string(n));

  struct Case {
    size_t key_bytes;
    std::string_view algorithm;
    size_t vk_bytes, sig_bytes;
  };
  for (const Case& c : {Case{32, "ed25519", 32, 64}, Case{64, "ed25519+ml-dsa-65", 1984, 3373}}) {
    auto bytes = counting(c.key_bytes, 9);
    SigningKey key = key_from(bytes);
    EXPECT_EQ(key.algorithm(), c.algorithm);
    EXPECT_EQ(key.has_ml_dsa(), c.key_bytes == 64);
    auto back = key.to_bytes();
    EXPECT_EQ(std::vector<uint8_t>(back.data(), back.data() + back.size()), bytes);
    VerifyingKey vk = key.verifying_key();
    EXPECT_EQ(vk.has_ml_dsa(), c.key_bytes == 64);
    auto vk_bytes = vk.to_bytes();
    EXPECT_EQ(vk_bytes.size(), c.vk_bytes);
    EXPECT_EQ(VerifyingKey::from_bytes(vk_bytes)->to_bytes(), vk_bytes);
    for (const auto& msg : {kMessage, std::vector<uint8_t>{}}) {
      auto sig = key.sign(msg);
      EXPECT_EQ(sig.size(), c.sig_bytes);
      EXPECT_EQ(key.sign(msg), sig);  // no randomness
      EXPECT_EQ(error_of(vk.verify(c.algorithm, msg, sig)), "ok");
    }
  }

  SigningKey fresh = SigningKey::generate();
  EXPECT_EQ(fresh.to_bytes().size(), 64u);
  EXPECT_EQ(fresh.algorithm(), "ed25519+ml-dsa-65");
  EXPECT_EQ(error_of(fresh.verifying_key().verify(fresh.algorithm(), kMessage, fresh.sign(kMessage))), "ok");
}

// Cross-checked against an independent ML-DSA-65 and Ed25519 implementation.
constexpr const char* kFrozenSignature =
    "3c599ae70bace6e53c0507c34710ce591b113b314241ffddce803f8988216bcc1878e779f663564f010d173881ff8067"
    "fbe7499ade1261aadb116ae5ca8b130c98ab5f7cb4c922f3eaddd1caab56fda268d7994a97f48cc238e7415d22c7e1cb"
    "35b9f8c86be1ef751bdce450f640989f98b40272c10358ef3fdf692d9fb0b3ca6fcc693afd939cb9e1d2d0ac14592871"
    "6cb09d028eb6d814a56cf3d2cafb1bd0dc36bb101b014ae59fe3630499301df61fac0627df157b03901ae4dedf5590ce"
    "35288558650f6123f1920762b55ac062eb5245217f6baba94e1d9b3cb7d44e73b0bcff56defca6a964cd6c39388ebb4a"
    "ebe174a6f84ddd9f867b0ba8ad1b2e35b494f7666978230532a1e5c27ce9c4176936311c9f12e22fa8550db85ee384d1"
    "e9438e7494e7be39b261219034b7914bc7b0a90968f3b6e7c75793fb606c6e853be486b8835d9795478a7a70359cdf51"
    "de91ea6dd59fcfc65b3e6cb64a7357e70a20d9da2131c7f390534b73ea3c42f10cecfdcafd7d214f9de00af2f33a3986"
    "ca289953cde2ae9ad2bd66cac52d1a40b4fd8c2f56efa5e5ab1093bdb8ea1570bb0b643df786672160819ba703d09631"
    "91c52195b95dc290f75ee746d111259e9e3b59d8b6eb592f6f9538c362829c44a897448d6b9476b176a59df07c946f56"
    "d2ea4d63a9f64cd9775ce5cd9f52b003c4c54471044f8da578625ab46e81fe0bd0f14fb3cdb48a54c009397a538a1287"
    "d3b4c8a201301ab6ac7826ec6598438956e4de6722f22fc5f1e2b30609366b14326e96f84f88976d345e97adea4d646b"
    "12f437cc406d59464d386b07d784a40ac7250ca7375f2f0a41abc30b4add98ed33b02ff723becaccd4bc48f4c8c5a8d1"
    "49dd1015f472c005ec5c781692cb2ace7ec7be5825dacc8cec077095bbf8a10f5b8a38d8239c70a075a5d62d543f7025"
    "212f5d67aa891358c320223426e7e333a6f7d6db945522047bdf866bf3a5b9da356e098f18112a014947d9cfb8dbe5ad"
    "d42e28f257105ec059a28923d22e2c91340e7632936b9209374c7c0ac1f8a0532c022f3c70af8f47d2280872a3f00dd7"
    "6b868ae12f3271a32adfcf6e5ae63c77d25a684dfbdb570055fa3979ab248d1109c7f542f3ebbd462c4077c8d09f26ff"
    "39dacdc44ccba0866b439641902a84b54a45764ce4e3a9d74f742d8651bc5323aa78dc2f8003c5bfa0b7e0cb0c79902c"
    "a1b674932effd912fd0fe97d92c6ac2f3213d34cb1b4beb8e77884be84ebe63aeac69e94f2750af3aa48276aea4dac33"
    "dfe15ac1fb0db5674bc5263f50ccef8ed3be0b65e6ef281925b6deea3544fc6e828d748326d47cafacd17e5582fb2daf"
    "0585e5906826c45437fdccb9962cd5fe5394f79c8e84c6fd3d9aeeece16a71b376c34fafdedf4180411c4564ab695c9b"
    "0695e59976e43abb67e8413d0720be7d9ea2b9cfe92c3ea0247ca5e333203df2db5f2635604bc29804aa83ed4ee31884"
    "61a21a7527018adaff818372b1a534515399a5e4b752ea51d1d08c808f7d0a87f87ac2f3d36c672ab86a07f4a51799f7"
    "f4850b4dbf26dee8a48132bb0d42b72f76a815904d2709186fc25e1df853bfa1e7bae6ce63d77ebe97ff13096474cb53"
    "09b914cc383395241516ae1e8aad531bcdbb33edbe23de4e5c247d5dd3e1ee32460ad1305dbcdbbad4d2479ce280ad6c"
    "ab682dd23fcb6d332e7525e06d58e679a5cf8bd2dedf57117a3bfba10f8276dd59331514ea676a6c5488e09571f8b299"
    "b75ef14fd0385488221954b840b72172a1095699308264a39cd0cbaa943deef851c1b454dbf8a3ef28f4f18788b4006c"
    "e8ff62764f20e4cefcd26114bba9584d34bdd22afe3ceab9b65f8dd9b95c18d360e3dcc2ed78fa4ae1a6119fab558cdd"
    "4612c6e269a7c6889e5e73f8e0959c87f48a4f8edc22acb4ddd62748bea836608b85c992ef197315a7701564a69b280f"
    "6a170c50c992ef86d53402dcc5e05347424de92e5b957fa4e0b5842e5e13859f8d00344bc7e2058974cdd4f4f56a1219"
    "95e10d2cffaffe7d3da57be882b3c3b35cbb103020823821cf28e31ad30b3e8538bdcf4cf5b4f774dd0cfbd861c8c9ff"
    "e12a66fcd409807c7c0fb7c5c257275bc2c8aa70cbf4002f20b7d2ac2cd3b400ef14b02fcbfb5626844ceb49a111b3fc"
    "b39fb6350607a869b609fb3e7fcb1f8fa534a0e473397bc77f85809ffa0f1235a1aba8801d75cf3f501db5736c315b08"
    "6697b12b94d525fc8840136c8ef9ba0643100cf2c106457d28404924508715b34a584dbdbcbfaa593033de31e5cba4f3"
    "30d85650fcb077b9160f3c41ad1c3609d5f673848e4d11d8bf1a7bca3623e6963bc748f7e0c65dd0f587ab6a70bf0e89"
    "eb7a6eb461ab31380ab2ac057a29bd57699f07d9279b3eea258bb54aa6b5cf8eb0b4743d49767de15be2a0a97a5e1d13"
    "23636f06ceaa18219ff271f3968dfe627999803b34baad2c4ace366ce53559a1fdb9f72f511ad2968662dc3eae01f764"
    "b18d0d1aa11647ba2242e4847c3e8abce93fae9c8d076d92a490e1b2cb2ca7aee03fb58e52531e452eeea63c5da3d800"
    "349609c7e92e9c29de1e9bd485fbdc1dbe54860aa70c49c02e0a7e496ac807747459220e559897d1a201d59750c61887"
    "ac5f1161b4dbd4aab1349ce6830479a66fe76dfb5981c716b424ab2099a04a536661f948046cb6e8230a8e58edbde539"
    "9974d0c3bf965cba1f8fe0672394b3b0273bf794d8c6460a0d6ffc10c148b0b6a2da5fda97f33deabf6451129b943604"
    "1e62ef58f4d4bdb6f5e086a673e82376316d21d065054c1d55dbdc0691ed7e1a5d5b470d3ec4af06caa66ccf4c1adfb4"
    "dedf1d14410bb3815ab9b4899d59bc2de7ea2126c77c9ba78a424e6ea1cc3ba90c646448469bdfb34f58f277a2a28910"
    "b22011c60a0b276e1fce2fc30ba0ab8f7bf6e61d36995117d4270561be8cc8848fdb27cda99281e22a3dceb67f2ac399"
    "5dacd3b5b333ef9a9764a434faf61ed4e996faa7db18fb318d2b5bab7a464493bedee47ec332476c4fdd87143df5adea"
    "7fa33488828ee99b3624835bb10a190d9e03fd7d7626817d760ebc1b75e63b73892d2efa646a108272b80091605c6d28"
    "f382bab65d9410502035a2eeeb1346e36ce3fed6b713121cc234b961dd9aa6409aa4ab425c2625867cf94e4e6a17a02e"
    "10384955ee1a23ced7b2b9b3fcfce84011ef406d2c55a3a3778ea8a3e66255dae093bedce8c5a91246440702fc0af9bb"
    "7f228f5326e75102e0754422c27148e5e5666d8453b79694c572a92df644d20b10c3784345c04e679911d225c44e05db"
    "9c7f434d5883399eca79cf0ae318822e3d4fdf1a3cb6bcf4b82aa5a10a348a70d64d91653a05c093d89253a015d16c09"
    "f4c71a6ee5ebb22406014215266a708111cd7306d1d136a5cb996adc00392cd43648b451541ffc03592d2c517467b28e"
    "5a22082a665a1332c5725f8fa340b6ef83bfd58bccf6127577debb240fe56c600072874eeaf2d66232c4eb13c8124ac1"
    "5db7d9d9ef4f201d5f71f98512fb003db45c0810d327c3f4ae1ed76acb7e08eb30083cddb4456d810de5694f73e03241"
    "0d118a084bc0ea42de2d99fd98b101b22ca99c5cdb71407203ff7f33955945c3098255bbdf74f29a3ec82bae15b85435"
    "c8d511c952bd28c42c124f4ca36d26f5b10475c39b836831c6f7072eb585d4a588de3791634d53d250e6c410fc34d5c6"
    "1bb5abcb37dd6c68dd535933ee3840c92e77fddbd06dcf646f72563aea3dc79c67c1a1accecac1c0e23b09bf3668083b"
    "ec42bc1dd092cadef24fc98fcb90fa5e6b416034c2ca24553ce80f6b970c3678e004fec060ae2880807ff74748a8a588"
    "8c43bbbd0e3eb7564cf099b17fba12bb1b33f055101a13b31b4124c4635e83e9468ffa6d917c42b3db46ffd6ff58c1a8"
    "33a07696815f8bafb00999a3871b3a8ac4c2a99962779f95f9edc6e391207eed6928f8c8395c95f1a7303e2c226c99cb"
    "377c475decaa0277555fbfffeeef5bdedbfd9c08842c2e6989d96cf5efb139a3d025196c4b8c65c70c78a2688ef2191e"
    "46e8fbc3744e6bca7c3507c3e7f79ec5bf4a732737cbce11fe80c3f2e5dcca006229cbe32d1654e7a6023ad05a1d87de"
    "07f022ee77dbad84b9a6967267c7f83bb2a4b0fd11347bc4c30bb52660bc93b75b170692589d9d969d674325d57f6816"
    "a0713cc579025d50a7029a404bc1ab4bedb3777a74b18acf2ded86ba71cb5d9ab803d6ebda1bac7a68bbf53fbb4648a7"
    "321b76beb4e46dc28d81ef55bddb310e41b3bff85ccd03f5f38fa36cd940585709c84412da6134de2e8d927ead3b41d0"
    "c62fcb7fda1499e514289b8b90da211a335110eeac8e5081910494b23e430d00718bbc34bff2714fcb1871eff602af90"
    "d7d83c6ed6d015bd22f661dd15c8af2b5082fdbf60fb63c444019b8710566529a0d4b647cb8e0b0f31ece59718f81251"
    "9f6384407d0358888a5bba03cd43ada1f559c2cb6d80773f069028f7f9fb8e8f90ec308bdf8d42739c289813b589a82b"
    "611857637bc8be55aba693db26a1e34f7703826a6d723728bf1d3bd6154bb11e273fd1850de2611168b96960495ac7f7"
    "b19a7aa4905c7c82a146e4a598b03238fef7c8e884cf4b062bd77577cc0d9623d35d614e0948b6a013bab1219f5091d6"
    "11333699a5ef050b4252777d0f4b4c9cb0baca375a7dea333a3d3e517daaadcf181d6ff6000000000000000000000000"
    "00000000000000060c13172024";
constexpr const char* kFrozenKeyHash = "c79de7a17d39b11442d1e8a72935ae93271b287a1ff388d72ab77f49bd6b4582";

// The whole byte form of a hybrid signature and verifying key must never
// change: devices store them and ids are hashed from the key.
TEST(SigningKey, FrozenHybridSignature) {
  SigningKey key = key_from(counting(64));
  const std::string text = "frozen hybrid signature";
  const std::vector<uint8_t> msg(text.begin(), text.end());
  auto sig = key.sign(msg);
  EXPECT_EQ(hex::encode(sig), std::string(kFrozenSignature));
  EXPECT_EQ(hex::encode(sha3::sha3_256(key.verifying_key().to_bytes())), kFrozenKeyHash);
  // Its Ed25519 part is the plain signature of the Ed25519 seed alone.
  auto legacy = key_from(counting(32)).sign(msg);
  EXPECT_TRUE(std::equal(legacy.begin(), legacy.end(), sig.begin()));
}

// RFC 8032 section 7.1, test 2.
TEST(SigningKey, Ed25519KnownAnswer) {
  SigningKey key = key_from(unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  EXPECT_EQ(hex::encode(key.verifying_key().to_bytes()),
            "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  EXPECT_EQ(hex::encode(key.sign(unhex("72"))),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
}

// The downgrade rules and the order of the checks: the first failing check names the error.
TEST(VerifyingKey, DowngradeRulesAndErrorOrder) {
  SigningKey hybrid = key_from(counting(64, 100));
  SigningKey legacy = key_from(counting(32, 100));
  VerifyingKey hv = hybrid.verifying_key();
  VerifyingKey lv = legacy.verifying_key();
  const auto hsig = hybrid.sign(kMessage);
  const auto lsig = legacy.sign(kMessage);
  const std::vector<uint8_t> hsig_ed(hsig.begin(), hsig.begin() + 64);
  ASSERT_EQ(hsig_ed, lsig);  // same Ed25519 seed

  auto damaged = [&](std::initializer_list<std::pair<size_t, uint8_t>> edits) {
    auto s = hsig;
    for (auto [at, x] : edits) s[at] ^= x;
    return s;
  };
  auto sized = [&](size_t n) {
    auto s = hsig;
    s.resize(n);
    return s;
  };
  // Hint layout in the hybrid signature: 55 index bytes at 3312, then six counts.
  constexpr size_t kCounts = 3312 + 55;
  ASSERT_GT(hsig[kCounts + 4], 0);
  auto decreasing_counts = hsig;
  decreasing_counts[kCounts + 5] = 0;
  // z's first coefficient is stored as 2^19 - z in 20 bits at offset 112.
  auto with_z0 = [&](int32_t z) {
    auto s = hsig;
    const uint32_t v = static_cast<uint32_t>((1 << 19) - z);
    s[112] = static_cast<uint8_t>(v);
    s[113] = static_cast<uint8_t>(v >> 8);
    s[114] = static_cast<uint8_t>((s[114] & 0xf0) | (v >> 16));
    return s;
  };

  const std::string kPq = "device has a post-quantum key; an Ed25519-only signature is not accepted";
  const std::string kEdFail = "ed25519 signature verification failed";
  struct Case {
    const char* what;
    const VerifyingKey* key;
    std::string algorithm;
    std::vector<uint8_t> sig;
    std::string expected;
  };
  const Case cases[] = {
      {"hybrid key, own Ed25519 half", &hv, "ed25519", hsig_ed, kPq},
      {"hybrid key, short Ed25519 signature", &hv, "ed25519", sized(63), kPq},
      {"legacy key, short signature", &lv, "ed25519", sized(63), "signature must be 64 bytes"},
      {"legacy key, damaged", &lv, "ed25519", [&] { auto s = lsig; s[0] ^= 1; return s; }(), kEdFail},
      {"legacy key, hybrid name", &lv, "ed25519+ml-dsa-65", sized(5), "legacy device key cannot verify a hybrid signature"},
      {"hybrid one byte short", &hv, "ed25519+ml-dsa-65", sized(3372), "hybrid signature must be 3373 bytes"},
      {"hybrid one byte long", &hv, "ed25519+ml-dsa-65", sized(3374), "hybrid signature must be 3373 bytes"},
      {"Ed25519 half damaged", &hv, "ed25519+ml-dsa-65", damaged({{10, 4}}), kEdFail},
      {"both halves damaged", &hv, "ed25519+ml-dsa-65", damaged({{40, 1}, {64, 1}}), kEdFail},
      {"both halves damaged, bad hint", &hv, "ed25519+ml-dsa-65", [&] { auto s = decreasing_counts; s[0] ^= 1; return s; }(), kEdFail},
      {"hint counts decrease", &hv, "ed25519+ml-dsa-65", decreasing_counts, "ml-dsa signature: invalid encoding"},
      {"z one above the bound", &hv, "ed25519+ml-dsa-65", with_z0(524092), "ml-dsa signature: invalid encoding"},
      {"z one below minus the bound", &hv, "ed25519+ml-dsa-65", with_z0(-524092), "ml-dsa signature: invalid encoding"},
      {"z at the bound", &hv, "ed25519+ml-dsa-65", with_z0(524091), "ml-dsa signature verification failed"},
      {"c~ bit flipped", &hv, "ed25519+ml-dsa-65", damaged({{64, 0x80}}), "ml-dsa signature verification failed"},
      {"capital E", &hv, "Ed25519", hsig, "unsupported signature algorithm Ed25519"},
      {"trailing space", &lv, "ed25519 ", lsig, "unsupported signature algorithm ed25519 "},
      {"valid hybrid", &hv, "ed25519+ml-dsa-65", hsig, "ok"},
      {"valid legacy", &lv, "ed25519", lsig, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.key->verify(c.algorithm, kMessage, c.sig)), c.expected) << c.what;

  // The Ed25519 part alone, whatever the key.
  EXPECT_EQ(error_of(hv.verify_ed25519(kMessage, hsig_ed)), "ok");
  EXPECT_EQ(error_of(lv.verify_ed25519(kMessage, lsig)), "ok");
  EXPECT_EQ(error_of(hv.verify_ed25519(kMessage, hsig)), "signature must be 64 bytes");
  EXPECT_EQ(error_of(hv.verify_ed25519({}, hsig_ed)), kEdFail);
  auto beacon = hybrid.sign_ed25519(kMessage);
  EXPECT_EQ(error_of(hv.verify_ed25519(kMessage, beacon)), "ok");
}

TEST(VerifyingKey, Ed25519PointsAndStrictness) {
  const std::vector<uint8_t> pq(1952, 0xff);  // any ML-DSA-65 bytes are a key
  auto hybrid_key = [&](const std::string& ed_hex) {
    auto b = unhex(ed_hex);
    b.insert(b.end(), pq.begin(), pq.end());
    return b;
  };
  const std::string kNoPoint = "public key: point does not decompress";
  const std::string zeros30(60, '0');
  // y = 2 has no x; y = p + 1 is not canonical; x = 0 with the sign bit set.
  for (const std::string& bad : std::vector<std::string>{
           "02" + zeros30 + "00", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
           "01" + zeros30 + "80"}) {
    EXPECT_EQ(VerifyingKey::from_bytes(unhex(bad)).error().full(), kNoPoint) << bad;
    EXPECT_EQ(VerifyingKey::from_bytes(hybrid_key(bad)).error().full(), kNoPoint) << bad;
  }
  auto wide = VerifyingKey::from_bytes(hybrid_key("03" + zeros30 + "00"));
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->to_bytes(), hybrid_key("03" + zeros30 + "00"));

  // Small-order points load, and then no signature verifies with them.
  SigningKey signer = key_from(counting(32));
  const auto sig = signer.sign(kMessage);
  for (const std::string& small : std::vector<std::string>{
           "01" + zeros30 + "00",                                               // identity
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
           "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"}) {  // order 8
    auto vk = VerifyingKey::from_bytes(unhex(small));
    ASSERT_TRUE(vk.ok()) << small;
    EXPECT_EQ(error_of(vk->verify("ed25519", kMessage, sig)), "ed25519 signature verification failed");
    // The identity key accepts [S]B = R unless small-order keys are refused.
    std::vector<uint8_t> trivial(64, 0);
    trivial[0] = 1;
    EXPECT_EQ(error_of(vk->verify_ed25519(kMessage, trivial)), "ed25519 signature verification failed");
  }

  // S must be below the group order: S + l verifies the same equation but is refused.
  VerifyingKey vk = signer.verifying_key();
  auto high = sig;
  const auto l = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    carry += high[32 + i] + l[i];
    high[32 + i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_EQ(error_of(vk.verify("ed25519", kMessage, high)), "ed25519 signature verification failed");
}

// A key with a small-order component (A = aB + T, T of order 8) is a curve
// point: it loads, and the cofactorless equation decides each signature.
TEST(VerifyingKey, MixedOrderKeyUsesTheCofactorlessEquation) {
  ASSERT_GE(sodium_init(), 0);
  const auto t8 = unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  uint8_t a[32], big_a[32], mixed[32];
  crypto_core_ed25519_scalar_random(a);
  crypto_scalarmult_ed25519_base_noclamp(big_a, a);
  ASSERT_EQ(crypto_core_ed25519_add(mixed, big_a, t8.data()), 0);
  auto vk = VerifyingKey::from_bytes(std::span<const uint8_t>(mixed, 32));
  ASSERT_TRUE(vk.ok());
  // Sign by hand: S = r + k a. The equation holds exactly when k T is the identity.
  // One k in eight makes k T the identity: enough tries that both outcomes appear, whatever the random draw.
  int accepted = 0, refused = 0;
  for (uint8_t m = 0; m < 255 && (accepted == 0 || refused == 0); ++m) {
    uint8_t r[32], sig[64], h[64], k[32], ka[32];
    crypto_core_ed25519_scalar_random(r);
    crypto_scalarmult_ed25519_base_noclamp(sig, r);
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, sig, 32);
    crypto_hash_sha512_update(&st, mixed, 32);
    crypto_hash_sha512_update(&st, &m, 1);
    crypto_hash_sha512_final(&st, h);
    crypto_core_ed25519_scalar_reduce(k, h);
    crypto_core_ed25519_scalar_mul(ka, k, a);
    crypto_core_ed25519_scalar_add(sig + 32, r, ka);
    const bool holds = (k[0] & 7) == 0;
    Status s = vk->verify_ed25519(std::span<const uint8_t>(&m, 1), std::span<const uint8_t>(sig, 64));
    EXPECT_EQ(s.ok(), holds);
    (holds ? accepted : refused)++;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST(SigningKey, SeedIsWipedWhenDropped) {
  alignas(SigningKey) unsigned char storage[sizeof(SigningKey)];
  auto* key = new (storage) SigningKey(key_from(std::vector<uint8_t>(64, 0x5a)));
  key->~SigningKey();
  const std::vector<unsigned char> seed(32, 0x5a);
  EXPECT_EQ(std::search(std::begin(storage), std::end(storage), seed.begin(), seed.end()), std::end(storage));
}

}  // namespace
}  // namespace brimlo::crypto
