#include "cli/device_name.h"

#include <gtest/gtest.h>

namespace brimlo::device_name {
namespace {

TEST(DeviceName, ChoosesTheFirstUsableName) {
  struct Case {
    std::optional<std::string> computer, hostname;
    std::string expected;
  };
  const Case cases[] = {
      {"  Anna's Mac\n", "host.local\n", "Anna's Mac"},
      {"mac.example", "laptop.fritz.box\n", "laptop"},  // a computer name with "." is passed over
      {"", " laptop \n", "laptop"},
      {std::nullopt, "laptop", "laptop"},
      {std::nullopt, ".local", "this-device"},
      {std::nullopt, "\xff\xfe", "this-device"},
      {std::nullopt, std::nullopt, "this-device"},
      {"Caf\xc3\xa9", std::nullopt, "Caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_device_name(c.computer, c.hostname), c.expected);
  EXPECT_FALSE(default_device_name().empty());
}

}  // namespace
}  // namespace brimlo::device_name
