#include "core/membership3.h"

#include <gtest/gtest.h>

#include "core/membership3/members.h"
#include "tests/support/record_fakes.h"

namespace brimlo::membership3 {
namespace {

using testing::id16;

TEST(Stamp, OrdersByCounterThenDevice) {
  const Stamp a5{5, id16(0xa0)}, b5{5, id16(0xb0)}, b4{4, id16(0xb0)};
  EXPECT_LT(a5, b5);
  EXPECT_LT(b4, a5);
  EXPECT_LT(b4, b5);
  EXPECT_LT(Stamp{}, (Stamp{0, id16(1)}));
}

TEST(Role, OrdersFromOwnerAndRefusesUnknownIndexes) {
  EXPECT_LT(Role::Owner, Role::Editor);
  EXPECT_LT(Role::Editor, Role::Viewer);
  EXPECT_LT(std::optional<Role>(), std::optional<Role>(Role::Owner)) << "no role sorts first";
  EXPECT_EQ(role_name(Role::Editor), "editor");

  const std::vector<uint8_t> three = {3};
  compact::Reader r(three);
  EXPECT_FALSE(decode_role(r).ok());
  const std::vector<uint8_t> absent = {0};
  compact::Reader o(absent);
  EXPECT_EQ(*decode_optional_role(o), std::nullopt);

  Participant p{id16(4), Role::Viewer, {9, id16(5)}};
  compact::Writer w;
  p.encode(w);
  EXPECT_EQ(w.size(), 16u + 1 + 1 + 16);
  compact::Reader back(w.view());
  EXPECT_EQ(*Participant::decode(back), p);
}

TEST(MemberRegistry, KeepsOnlyMembersWhoseKeyGivesTheirId) {
  auto key = testing::test_signing_key(5)->verifying_key().to_bytes();
  MemberDevice m{"phone", key, {}, record::device_id_of(key), id16(0xf2)};
  MemberRegistry reg;
  MemberDevice wrong = m;
  wrong.device = id16(1);
  EXPECT_FALSE(reg.insert(wrong));
  EXPECT_TRUE(reg.members().empty());

  EXPECT_TRUE(reg.insert(m));
  m.name = "new phone";
  EXPECT_TRUE(reg.insert(m));
  m.folder = id16(0xf1);
  EXPECT_TRUE(reg.insert(m));
  EXPECT_EQ(reg.members().at({id16(0xf2), m.device}).name, "new phone");
  EXPECT_EQ(reg.folders_of(m.device), (std::vector<Id16>{id16(0xf1), id16(0xf2)}));
  EXPECT_TRUE(reg.folders_of(id16(3)).empty());
  EXPECT_TRUE(reg.signing_key(id16(0xf1), m.device).has_value());
  EXPECT_FALSE(reg.signing_key(id16(0xf3), m.device).has_value());
}

}  // namespace
}  // namespace brimlo::membership3
