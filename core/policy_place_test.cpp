#include "core/policy_place.h"

#include <gtest/gtest.h>

namespace brimlo::policy {
namespace {

TEST(PlaceSpec, NameEqualsCount) {
  using Spec = std::optional<std::pair<std::string, uint32_t>>;
  struct Case {
    const char* text;
    Spec want;
  } cases[] = {
      {"cloud=2", Spec{{"cloud", 2}}},
      {" home \t= +0 ", Spec{{"home", 0}}},
      {"=1", Spec{{"", 1}}},                          // an empty place is the caller's to judge
      {"a=b=1", std::nullopt},                        // the first "=" splits
      {"vault=4294967295", Spec{{"vault", 4294967295u}}},
      {"vault=4294967296", std::nullopt},
      {"cloud", std::nullopt},
      {"cloud=", std::nullopt},
      {"cloud=+", std::nullopt},
      {"cloud=-1", std::nullopt},
      {"cloud=1 2", std::nullopt},
      {"cloud=0x1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_place_spec(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace brimlo::policy
