#include "core/engine/verify/resolver.h"

#include <gtest/gtest.h>

namespace brimlo::engine::verify {
namespace {

const std::string kA(32, 'a'), kB(32, 'b');

TEST(NameResolver, RecordedNamesMeetLocalStorages) {
  NameResolver r;
  r.local_by_identity = {{"I", "office"}, {"J", "backup"}};
  r.local_names = {"office", "backup", "nas", "disks"};
  r.names_by_device[kA] = {{"nas", "foreign"}, {"attic", "I"}};
  r.names_by_device[kB] = {{"attic", "J"}, {"cellar", "J"}, {"nas2", "I"}};
  struct Case {
    const char* name;
    std::set<std::string> devices;
    std::optional<std::string> want;
  } cases[] = {
      {"nas2", {kB}, "office"},           // another device's name for our storage
      {"nas", {kA}, std::nullopt},        // our "nas" is not theirs
      {"nas", {kB}, "nas"},               // nobody published it: taken to be our name
      {"disks", {}, "disks"},             // a pool, by name
      {"unknown", {kA, kB}, std::nullopt},
      {"attic", {kA, kB}, "office"},      // the first device in id order decides
      {"cellar", {kA, kB}, "backup"},     // the first did not publish it, the second did
  };
  for (const Case& c : cases) EXPECT_EQ(r.resolve(c.name, c.devices), c.want) << c.name;

  r.names_by_device[kA]["cellar"] = "foreign";
  EXPECT_EQ(r.resolve("cellar", {kA, kB}), "backup");  // a foreign identity first does not block a local one
  EXPECT_EQ(r.local_ids(), (std::map<std::string, std::string>{{"backup", "J"}, {"office", "I"}}));
}

}  // namespace
}  // namespace brimlo::engine::verify
