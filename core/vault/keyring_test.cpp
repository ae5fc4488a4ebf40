#include "core/vault/keyring.h"

#include <gtest/gtest.h>

#include "tests/support/testdata.h"

namespace brimlo::vault {
namespace {

using testing::json_doc;

FolderRecord folder(std::string id, std::string name, int64_t removed = 0, bool backup = false) {
  FolderRecord r;
  r.folder_id = Id::from_text_unchecked(std::move(id));
  r.name = std::move(name);
  r.removed_utc = removed;
  if (backup) r.backup = BackupInfo{"dev", "/src", 7, 1};
  return r;
}

TEST(Keyring, MinimalRecordWritesOnlyItsAlwaysMembers) {
  FolderRecord r = folder("00112233445566778899aabbccddeeff", "Photos");
  r.key_hex = SecretText(std::string(64, 'a'));
  r.created_by = "dd";
  r.created_utc = 100;
  EXPECT_EQ(json::compact(r.to_json()),
            R"({"folder_id":"00112233445566778899aabbccddeeff","name":"Photos","key_hex":")" + std::string(64, 'a') +
                R"(","created_by":"dd","created_utc":100,"shared":false,"policy":null,"policy_updated_utc":0,)"
                R"("strongroom":null,"removed_utc":0})");
}

TEST(Keyring, FullRecordRoundTrips) {
  const std::string text =
      R"({"folder_id":"0f","name":"Docs","key_hex":"","k11_hex":"11","created_by":"dd","created_utc":5,)"
      R"("shared":true,"policy":{"min_copies":2,"min_per_place":{"cloud":1,"home":0},"verified_within_days":null},)"
      R"("policy_updated_utc":6,"placement":{"storages":["nas"],"storage_ids":{"nas":"s1"},"places":["home"]},)"
      R"("placement_updated_utc":7,"strongroom":{"method":"fido2","credential":"c","salt_hex":"s",)"
      R"("wrapped_key_hex":"w","backups":[{"method":"software","credential":"d","salt_hex":"t",)"
      R"("wrapped_key_hex":"x","label":"spare","added_utc":3}],"check_hex":"cc"},"removed_utc":9,)"
      R"("epoch_keys":{"10":"aa","2":"22"},"backup":{"source_device":"dd","source_path":"/home/me",)"
      R"("retention_days":30,"created_utc":4}})";
  auto r = FolderRecord::from_json(json_doc(text));
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->epoch_keys.size(), 2u);
  EXPECT_EQ(r->epoch_keys.rbegin()->first, 10u);
  ASSERT_TRUE(r->strongroom);
  EXPECT_EQ(r->strongroom->backups.at(0).method, strongroom::Method::Software);
  // Epochs are written in numeric order, not in the order of their texts.
  std::string expected = text;
  expected.replace(expected.find(R"({"10":"aa","2":"22"})"), 20, R"({"2":"22","10":"aa"})");
  EXPECT_EQ(json::compact(r->to_json()), expected);
}

TEST(Keyring, ReadingRules) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
  } cases[] = {
      {R"({"folder_id":"0f","name":"a","key_hex":"","created_by":"d"})", "missing field `created_utc`"},
      {R"({"folder_id":"0f","name":"a","key_hex":"","created_by":"d","created_utc":1,"future":[1]})", ""},
      {R"({"folder_id":"0f","name":"a","name":"b","key_hex":"","created_by":"d","created_utc":1})",
       "duplicate field `name`"},
      {R"(["0f","a","","","d",1])", ""},
      {R"(7)", "invalid type: integer `7`, expected struct FolderRecord"},
      {R"({"folder_id":"0f","name":"a","key_hex":"","created_by":"d","created_utc":1,"backup":{}})",
       "missing field `source_device`"},
      {R"({"folder_id":"0f","name":"a","key_hex":"","created_by":"d","created_utc":1,"backup":[]})",
       "invalid length 0, expected struct BackupInfo with 4 elements"},
      {R"({"folder_id":"0f","name":"a","key_hex":"","created_by":"d","created_utc":1,"epoch_keys":{"x":"aa"}})",
       "invalid value: string \"x\", expected u32"},
      {R"({"folder_id":"0f","name":"a","key_hex":"","created_by":"d","created_utc":1,)"
       R"("strongroom":{"method":"usb","credential":"","salt_hex":"","wrapped_key_hex":""}})",
       "unknown variant `usb`, expected `fido2` or `software`"},
      {R"({"folder_id":"0f","name":"a","key_hex":"","created_by":"d","created_utc":1,)"
       R"("strongroom":{"method":{"software":null},"credential":"","salt_hex":"","wrapped_key_hex":""}})",
       ""},
  };
  for (const auto& c : cases) {
    auto r = FolderRecord::from_json(json_doc(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().full();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().full(), c.error) << c.text;
    }
  }
}

TEST(Keyring, KeyringFormAndConversions) {
  Keyring empty;
  EXPECT_EQ(json::compact(empty.to_json()), R"({"folders":{}})");
  EXPECT_EQ(Keyring::from_json(json_doc("[]")).error().full(), "invalid length 0, expected struct Keyring with 2 elements");
  EXPECT_EQ(Keyring::from_json(json_doc(R"({"folders":{},"folders":{}})")).error().full(), "duplicate field `folders`");
  EXPECT_EQ(Keyring::from_json(json_doc("true")).error().full(), "invalid type: boolean `true`, expected struct Keyring");

  const std::string rec = R"({"folder_id":"0a","name":"N","key_hex":"","created_by":"d","created_utc":1})";
  auto k = Keyring::from_json(json_doc(R"({"folders":{"0b":)" + rec + R"(,"0b":)" + rec + R"(,"not-hex":)" + rec +
                                  R"(},"converting":{"0a":{"old":)" + rec +
                                  R"(,"new_folder":"0c","switched":true}}})"));
  ASSERT_TRUE(k.ok()) << k.error().full();
  EXPECT_EQ(k->folders.size(), 2u);
  ASSERT_EQ(k->converting.size(), 1u);
  const auto& conv = k->converting.begin()->second;
  EXPECT_TRUE(conv.switched);
  EXPECT_FALSE(conv.info.has_value());
  EXPECT_EQ(json::compact(k->converting.begin()->second.to_json()).substr(0, 7), R"({"old":)");
  auto bad = Keyring::from_json(json_doc(R"({"folders":{},"converting":{"0a":{"old":)" + rec + R"(,"new_folder":"0c"}}})"));
  EXPECT_EQ(bad.error().full(), "missing field `switched`");
  EXPECT_EQ(strongroom::Conversion::from_json(json_doc("1")).error().full(),
            "invalid type: integer `1`, expected struct Conversion");
}

TEST(Keyring, FindTakesLiveFoldersInIdOrder) {
  Keyring k;
  for (auto r : {folder("abcdef0123", "Photos"), folder("abcdef0100", "Music"), folder("abcdef01ff", "Old", 5),
                 folder("abcdef0199", "Backup", 0, true), folder("ffff", "abcdef01")})
    k.folders.emplace(r.folder_id, r);

  auto name_of = [](const FolderRecord* r) { return r ? r->name : std::string("none"); };
  EXPECT_EQ(name_of(k.find("Photos")), "Photos");
  EXPECT_EQ(name_of(k.find("abcdef0123")), "Photos");
  EXPECT_EQ(name_of(k.find("abcdef0")), "none");   // 7 bytes: whole names and ids only
  EXPECT_EQ(name_of(k.find("abcdef01")), "Music");  // prefix of several: the smallest id wins
  EXPECT_EQ(name_of(k.find("abcdef012")), "Photos");
  EXPECT_EQ(name_of(k.find("Old")), "none");
  EXPECT_EQ(name_of(k.find("Backup")), "none");
  EXPECT_EQ(name_of(k.find("photos")), "none");
  EXPECT_EQ(name_of(k.find_backup("Backup")), "Backup");
  EXPECT_EQ(name_of(k.find_backup("Photos")), "none");

  k.folders.at(Id::from_text_unchecked("abcdef0100")).removed_utc = -1;  // still live
  EXPECT_EQ(name_of(k.find("Music")), "Music");
}

TEST(Keyring, EffectivePolicy) {
  FolderRecord r;
  EXPECT_EQ(r.effective_policy(), policy::Policy::folder_default());
  r.policy = policy::Policy{0, {{"home", 0}}, std::nullopt};
  EXPECT_FALSE(r.effective_policy().has_value());
  r.policy->min_per_place["cloud"] = 1;
  EXPECT_EQ(r.effective_policy(), r.policy);
  r.policy = policy::Policy{0, {}, 0};
  EXPECT_EQ(r.effective_policy(), r.policy);
}

TEST(Keyring, PolicyAndPlacementForms) {
  EXPECT_EQ(json::compact(policy::Policy::folder_default().to_json()),
            R"({"min_copies":1,"min_per_place":{"cloud":1,"home":1},"verified_within_days":30})");
  auto p = policy::Policy::from_json(json_doc(R"([2, {"b": 1, "a": 2, "b": 3}])"));
  ASSERT_TRUE(p.ok()) << p.error().full();
  EXPECT_EQ(json::compact(p->to_json()), R"({"min_copies":2,"min_per_place":{"a":2,"b":3},"verified_within_days":null})");
  EXPECT_EQ(policy::Policy::from_json(json_doc("[1,{},null,4]")).error().full(),
            "trailing characters");
  EXPECT_EQ(policy::Policy::from_json(json_doc(R"("x")")).error().full(), "invalid type: string \"x\", expected struct Policy");

  auto empty = Placement::from_json(json_doc("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(json::compact(empty->to_json()), "{}");
  EXPECT_EQ(Placement::from_json(json_doc(R"({"places":[],"places":[]})")).error().full(), "duplicate field `places`");
  EXPECT_EQ(Placement::from_json(json_doc("1")).error().full(), "invalid type: integer `1`, expected struct Placement");
}

}  // namespace
}  // namespace brimlo::vault
