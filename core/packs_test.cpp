#include "core/packs.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/hex.h"

namespace brimlo::packs {
namespace {

TEST(Packs, BuildClassesAndNames) {
  std::vector<uint8_t> a(200000, 1), b(62144, 2), c(1, 3);
  std::vector<Member> exact{{"aa", a}, {"bb", b}};
  auto p1 = build(exact, 16 << 20), p2 = build(exact, 16 << 20);
  EXPECT_EQ(p1.bytes.size(), 262144u);
  EXPECT_EQ(p1.name, p2.name);  // no fill: same members, same name
  EXPECT_EQ(p1.name, hex::encode(crypto::blake3(p1.bytes)));
  EXPECT_EQ(p1.members[1].second, (PackLoc{p1.name, 200000, 62144, 262144}));
  EXPECT_TRUE(p1.members[1].second.well_formed());

  std::vector<Member> over{{"aa", a}, {"bb", b}, {"cc", c}};
  auto q1 = build(over, 16 << 20), q2 = build(over, 16 << 20);
  EXPECT_EQ(q1.bytes.size(), 1048576u);
  EXPECT_NE(q1.name, q2.name);  // random fill
  EXPECT_EQ(build({}, 1 << 20).bytes.size(), 262144u);

  std::vector<uint8_t> big(70u << 20, 0);
  std::vector<Member> huge{{"dd", big}};
  EXPECT_EQ(build(huge, 64u << 20).bytes.size(), 70u << 20);
  EXPECT_EQ(build(huge, 256u << 20).bytes.size(), 256u << 20);
}

TEST(Packs, FirstFitDecreasing) {
  std::vector<uint64_t> l{5, 4, 3, 2, 2};
  EXPECT_EQ(first_fit_decreasing(l, 8), (std::vector<std::vector<size_t>>{{0, 2}, {1, 3, 4}}));
  std::vector<uint64_t> o{3, 20, 4};
  EXPECT_EQ(first_fit_decreasing(o, 8), (std::vector<std::vector<size_t>>{{1}, {2, 0}}));
}

TEST(Packs, KeysAndLocations) {
  std::string name(64, 'a');
  name[0] = '0';
  name[1] = 'f';
  EXPECT_EQ(pack_key(name), "packs/0f/" + name);
  EXPECT_EQ(pack_of_key(pack_key(name)), name);
  std::string upper = name;
  upper[5] = 'A';
  for (const std::string& bad : {"packs/0f/" + upper, "packs/0/" + name, "packs/0ff/" + name, "packs/aa/" + name})
    EXPECT_FALSE(pack_of_key(bad).has_value()) << bad;
  EXPECT_EQ(object_of("chunks//x"), "x");
  EXPECT_EQ(object_of("chunks/zz/abc"), "abc");
  EXPECT_FALSE(object_of("chunks/zz/").has_value());
  EXPECT_FALSE(object_of("chunks/zz/a/b").has_value());

  PackLoc ok{name, 100, 100, 262144};
  EXPECT_TRUE(ok.well_formed());
  EXPECT_FALSE((PackLoc{name, 0, 0, 262144}).well_formed());
  EXPECT_FALSE((PackLoc{name, 0, 10, 2097152}).well_formed());
  EXPECT_FALSE((PackLoc{name, 262144 - 9, 10, 262144}).well_formed());
  EXPECT_TRUE((PackLoc{name, 262144 - 10, 10, 262144}).well_formed());
  EXPECT_FALSE((PackLoc{name, UINT64_MAX, 10, 262144}).well_formed());
  auto back = PackLoc::from_json(*json::parse(R"({"pack":")" + name + R"(","offset":100,"len":100,"pack_len":262144,"x":1})"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, ok);
  EXPECT_EQ(json::compact(ok.to_json()), R"({"pack":")" + name + R"(","offset":100,"len":100,"pack_len":262144})");
}

}  // namespace
}  // namespace brimlo::packs
