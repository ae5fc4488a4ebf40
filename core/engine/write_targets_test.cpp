#include "core/engine/write_targets.h"

#include <gtest/gtest.h>

namespace brimlo::engine {
namespace {

TEST(WriteTargets, WantsFollowsClosedCarriersPlacementTrashAndDrops) {
  WriteTargets open;
  open.carriers = {"stick"};
  open.closed = {"old", "closed-stick"};
  open.trash = "bin";
  WriteTargets placed = open;
  placed.storages = std::set<std::string>{"nas", "bin"};

  BlockStanding dropped_elsewhere{{"cloud"}, {"nas"}};      // the other copy on a real storage
  BlockStanding dropped_carried{{"stick", "bin"}, {"nas"}};  // the other copies on a carrier and the trash
  struct Case {
    const WriteTargets* targets;
    std::string storage;
    const BlockStanding* standing;
    bool wanted;
  };
  const std::vector<Case> cases{
      {&open, "old", nullptr, false},
      {&open, "stick", nullptr, true},
      {&open, "nas", nullptr, true},
      {&open, "bin", nullptr, false},
      {&placed, "bin", nullptr, true},
      {&placed, "cloud", nullptr, false},
      {&placed, "nas", &dropped_elsewhere, false},
      {&placed, "nas", &dropped_carried, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.targets->wants(c.storage, c.standing), c.wanted) << c.storage;
}

}  // namespace
}  // namespace brimlo::engine
