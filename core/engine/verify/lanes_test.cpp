#include "core/engine/verify/lanes.h"

#include <gtest/gtest.h>

#include "core/engine/verify/verify.h"

namespace brimlo::engine::verify {
namespace {

using media::Media;

TEST(VerifyLanes, SettingsByNameThenStar) {
  const std::map<std::string, Parallelism> table = {{"nas", Parallelism::sequential()},
                                                    {"*", Parallelism::readers(8)}};
  EXPECT_EQ(verify_setting(table, "nas"), Parallelism::sequential());
  EXPECT_EQ(verify_setting(table, "other"), Parallelism::readers(8));
  EXPECT_EQ(verify_setting({}, "nas"), std::nullopt);
}

TEST(VerifyLanes, ReadersByMediaAndSetting) {
  struct Case {
    Media media;
    std::optional<Parallelism> setting;
    uint32_t processors, readers;
  } cases[] = {
      {Media::Network, std::nullopt, 8, 8},
      {Media::Rotational, std::nullopt, 8, 1},
      {Media::SolidState, std::nullopt, 10, 4},
      {Media::SolidState, std::nullopt, 2, 1},
      {Media::SolidState, std::nullopt, 0, 1},
      {Media::Unknown, Parallelism::automatic(), 8, 1},
      {Media::Rotational, Parallelism::readers(64), 8, 32},
      {Media::Network, Parallelism::sequential(), 8, 1},
  };
  for (const Case& c : cases) {
    const parverify::LanePlan plan = lane_for(c.media, c.setting, c.processors);
    EXPECT_EQ(plan.threads, c.readers) << static_cast<int>(c.media) << " on " << c.processors;
    EXPECT_EQ(plan.media, c.media);  // the class is kept when the setting fixes the readers
  }
}

TEST(VerifyLanes, PoolMediaFromAttachedDisks) {
  EXPECT_EQ(pool_media({}), Media::Unknown);
  EXPECT_EQ(pool_media({Media::SolidState, Media::Network}), Media::SolidState);
  EXPECT_EQ(pool_media({Media::SolidState, Media::Rotational}), Media::Rotational);
  EXPECT_EQ(pool_media({Media::Network, Media::Network}), Media::Network);
}

}  // namespace
}  // namespace brimlo::engine::verify
