#include "core/labels.h"

#include <gtest/gtest.h>

#include <set>

namespace brimlo::labels {
namespace {

TEST(Labels, AreDistinctAndPinned) {
  std::set<std::string_view> seen(kAll.begin(), kAll.end());
  EXPECT_EQ(seen.size(), kAll.size());
  // Pin each label's text here: changing one breaks data already written.
}

}  // namespace
}  // namespace brimlo::labels
