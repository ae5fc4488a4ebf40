#include "core/ledger/shared.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/env/clock.h"
#include "core/signing.h"
#include "tests/support/tempdir.h"

namespace brimlo::ledger {
namespace {

namespace fs = std::filesystem;

Result<Heads> heads_of(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::move(v).error();
  return heads_from_json(*v);
}

TEST(LedgerHeads, ReadsDefaultsAndForms) {
  auto heads = heads_of(R"({"heads": {"ab": {"seq": 3, "forked": false}, "cd": [7, "00", true]}, "other": 1})");
  ASSERT_TRUE(heads) << heads.error().full();
  EXPECT_EQ(heads->at("ab"), (Head{3, std::nullopt, false, std::nullopt, 0}));
  EXPECT_EQ(heads->at("cd"), (Head{7, "00", true, std::nullopt, 0}));

  auto with_base = heads_of(
      R"({"heads": {"ab": {"seq": 5, "hash": null, "forked": false, "base": null}, "ab": {"seq": 6, "forked": true,
          "base": {"seq": 4, "key_id": "ledger@0", "head_hash": "ff"}, "dropped": 2}}})");
  ASSERT_TRUE(with_base) << with_base.error().full();
  ASSERT_EQ(with_base->size(), 1u);  // a repeated device keeps its last value
  EXPECT_EQ(with_base->at("ab"), (Head{6, std::nullopt, true, Base{4, "ledger@0", "ff"}, 2}));
}

TEST(LedgerHeads, RefusesDamagedFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `heads`"},
      {R"({"heads": {"ab": {"seq": 1}}})", "missing field `forked`"},
      {R"({"heads": {"ab": {"forked": true}}})", "missing field `seq`"},
      {R"({"heads": {"ab": {"seq": 1, "forked": false, "base": {"seq": 1, "key_id": "k"}}}})",
       "missing field `head_hash`"},
      {R"({"heads": {}, "heads": {}})", "duplicate field `heads`"},
      {R"({"heads": {"ab": {"seq": -1, "forked": false}}})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [text, message] : cases) {
    auto r = heads_of(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

TEST(LedgerHeads, WritesInDeclaredOrder) {
  Heads heads;
  heads["bb"] = Head{2, "aa", false, Base{1, "ledger@0", "cc"}, 1};
  heads["aa"] = Head{};
  EXPECT_EQ(json::compact(heads_to_json(heads)),
            R"({"heads":{"aa":{"seq":0,"hash":null,"forked":false,"dropped":0},)"
            R"("bb":{"seq":2,"hash":"aa","forked":false,"base":{"seq":1,"key_id":"ledger@0","head_hash":"cc"},"dropped":1}}})");
  EXPECT_EQ(*heads_from_json(heads_to_json(heads)), heads);
}

TEST(LedgerRescan, RoundTripsAndRequiresEveryField) {
  Rescan r{2, 5, 1, {"ab/0000000000000001-0000.rec"}};
  EXPECT_EQ(json::compact(r.to_json()),
            R"({"devices":2,"batches":5,"checkpoints":1,"damaged":["ab/0000000000000001-0000.rec"]})");
  EXPECT_EQ(*Rescan::from_json(r.to_json()), r);
  EXPECT_EQ(*Rescan::from_json(*json::parse(R"([1, 2, 3, []])")), (Rescan{1, 2, 3, {}}));
  EXPECT_EQ(Rescan::from_json(*json::parse(R"({"devices":1,"batches":2,"checkpoints":3})")).error().message(),
            "missing field `damaged`");
}

TEST(LedgerSetAside, CountsFromTwoWithinOneSecond) {
  env::ManualClock clock;
  env::ScopedClock scoped(clock);
  const int64_t secs = env::unix_now();
  testing::TempDir dir;
  std::vector<fs::path> moved;
  for (int i = 0; i < 3; ++i) {
    fs::path p = dir.write("heads.json", std::to_string(i));
    auto r = set_aside(p);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_FALSE(fs::exists(p));
    moved.push_back(*r);
  }
  EXPECT_EQ(moved[0].filename().string(), fmt::format("heads.json.damaged-{}", secs));
  EXPECT_EQ(moved[1].filename().string(), fmt::format("heads.json.damaged-{}-2", secs));
  EXPECT_EQ(moved[2].filename().string(), fmt::format("heads.json.damaged-{}-3", secs));
  std::ifstream last(moved[2]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(last), {}), "2");

  auto missing = set_aside(dir.path() / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().has(ErrorKind::NotFound));
}

TEST(LedgerDeviceId, IsThirtyTwoHexDigitsForBothKeyKinds) {
  auto legacy = crypto::SigningKey::from_bytes(std::vector<uint8_t>(32, 7));
  ASSERT_TRUE(legacy);
  auto hybrid = crypto::SigningKey::generate();
  const std::string a = device_id_for(legacy->verifying_key());
  const std::string b = device_id_for(hybrid.verifying_key());
  for (const auto& id : {a, b}) {
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(a, device_id_for(legacy->verifying_key()));
}

}  // namespace
}  // namespace brimlo::ledger
