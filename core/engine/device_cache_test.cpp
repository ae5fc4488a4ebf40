#include "core/engine/device_cache.h"

#include <gtest/gtest.h>

#include "core/util.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

TEST(DeviceCache, ReadingTheFile) {
  struct Case {
    const char* text;  // nullptr: no file
    std::string error;  // the innermost message; empty: reads as an empty cache
  };
  const Case cases[] = {
      {nullptr, ""},
      {R"({"devices": {}})", ""},
      {R"({"devices": {}, "later": 1})", ""},
      {"{}", "missing field `devices`"},
      {R"({"devices": {}, "devices": {}})", "duplicate field `devices`"},
      {"5", "invalid type: integer `5`, expected struct DeviceCache"},
      {R"({"devices": {}, "revoked": {"ab": {"by": "cd", "issued_utc": 1, "cutoff_seq": 2}}})",
       "missing field `wipe`"},
  };
  for (const Case& c : cases) {
    testing::TempDir d;
    if (c.text) d.write(std::string(kDevicesFile), c.text);
    auto cache = DeviceCache::load(d.path());
    if (c.error.empty()) {
      ASSERT_TRUE(cache.ok()) << c.text << ": " << cache.error().full();
      EXPECT_EQ(*cache, DeviceCache{});
      continue;
    }
    ASSERT_FALSE(cache.ok()) << c.text;
    EXPECT_EQ(cache.error().message(), "parse " + (d.path() / kDevicesFile).string());
    EXPECT_EQ(cache.error().chain().back().message.substr(0, c.error.size()), c.error) << cache.error().full();
  }
}

TEST(DeviceCache, WrittenInKeyOrderWithViewersOnlyWhenAny) {
  testing::TempDir d;
  DeviceCache c;
  vault::DeviceRecord r{Id::from_text_unchecked(std::string(32, 'b')), "Laptop", "00", 5};
  c.devices.emplace(r.device_id, r);
  c.revoked.emplace(std::string(32, 'a'), Revoked{"b", 1, 2, true});
  ASSERT_TRUE(c.save(d.path()).ok());
  auto doc = util::read_json<json::Value>(d.path() / kDevicesFile);
  ASSERT_TRUE(doc.ok());
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"devices", "replicas", "members", "revoked", "record_epochs", "details"}));
  EXPECT_EQ(*DeviceCache::load(d.path()), c);

  c.share_viewers.emplace(std::string(32, 'c'), 3);
  ASSERT_TRUE(c.save(d.path()).ok());
  doc = util::read_json<json::Value>(d.path() / kDevicesFile);
  EXPECT_EQ(doc->items().begin().key(), "devices");
  EXPECT_EQ(std::prev(doc->end()).key(), "share_viewers");
  EXPECT_EQ(*DeviceCache::load(d.path()), c);
}

}  // namespace
}  // namespace brimlo::engine
