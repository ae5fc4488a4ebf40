#include "core/engine/device_removal.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "tests/support/log_capture.h"

namespace brimlo::engine {
namespace {

const std::string kMe = "0a000000000000000000000000000000";
const std::string kPhone = "1b000000000000000000000000000000";
const std::string kTablet = "2c000000000000000000000000000000";
const std::string kOld = "3d000000000000000000000000000000";

class FakeRemoval final : public RemovalHost {
 public:
  bool member = false;
  std::optional<Error> pull_error;
  std::optional<std::string> org;
  std::vector<Candidate> devices{{kPhone, "phone"}, {kTablet, "tablet"}, {kOld, "old"}, {kMe, "laptop"}};
  std::set<std::string> removed{kOld};
  std::map<Id16, uint64_t> heads;
  bool storage = true;
  std::vector<std::pair<Id16, uint64_t>> session_cutoffs;
  std::set<std::string> rotation;
  int saves = 0;
  std::vector<std::string> org_records;

  std::string own_id() const override { return kMe; }
  bool member_device() const override { return member; }
  Status ensure_active() const override { return {}; }
  Status pull() override {
    if (pull_error) return *pull_error;
    return {};
  }
  std::optional<std::string> org_not_admin() const override { return org; }
  std::vector<Candidate> candidates() const override { return devices; }
  bool was_removed(const std::string& id) const override { return removed.contains(id); }
  bool belongs(const std::string& id) const override { return id != "4e000000000000000000000000000000"; }
  std::string device_name(const std::string& id) const override {
    for (const Candidate& c : devices)
      if (c.id == id) return c.name;
    return id.substr(0, 8);
  }
  std::string folder_name(const Id16& folder) const override { return folder[0] == 1 ? "Photos" : record::hex16(folder); }
  uint64_t ledger_head(const Id16& device) const override { return heads.contains(device) ? heads.at(device) : 0; }
  bool has_storage_to_publish() const override { return storage; }
  Result<RemovalOutcome> remove_in_session(const std::vector<std::pair<Id16, uint64_t>>& cutoffs, bool) override {
    session_cutoffs = cutoffs;
    return RemovalOutcome{3, {*record::parse_id16(kMe), *record::parse_id16(kTablet)}, {Id16{1}}, {Id16{2}}};
  }
  void after_removal() override {}
  std::vector<std::string> storages() const override { return {"nas", "s3"}; }
  std::set<std::string>& credential_rotation() override { return rotation; }
  Status save_config() override {
    ++saves;
    return {};
  }
  Status record_in_org(const std::string& id, bool, uint32_t) override {
    org_records.push_back(id);
    return {};
  }
};

TEST(DeviceRemoval, NamingTheDeviceToRemove) {
  FakeRemoval host;
  host.devices.push_back({"5f000000000000000000000000000000", "1b000000"});  // a name that is another's id prefix
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"phone", kPhone},
      {kTablet, kTablet},
      {"2c00000000", kTablet},
      {"2c00000", "no device named 2c00000 in this vault (see `brimlo device list`)"},
      {"1b000000", "several devices are named 1b000000: use the device id instead"},
      {"  laptop ",
       "a device cannot remove itself: remove it from another device, or reset this one (Settings, or `brimlo reset "
       "--yes`) to start over"},
      {"old", "old was already removed"},
      {"Phone", "no device named Phone in this vault (see `brimlo device list`)"},
  };
  for (const auto& [target, want] : cases) {
    auto got = resolve_revoke_target(host, hex::trim(target));
    EXPECT_EQ(got.ok() ? *got : got.error().full(), want) << target;
  }
  host.devices.push_back({"4e000000000000000000000000000000", "gone"});
  EXPECT_EQ(resolve_revoke_target(host, "gone").error().full(), "gone is not a current device of this vault");
}

TEST(DeviceRemoval, RemovingSeveralDevicesReportsTheFirstAndMarksStorages) {
  FakeRemoval host;
  host.heads[*record::parse_id16(kTablet)] = 12;
  auto report = revoke_many_as(host, {kTablet, kPhone, kTablet}, true);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(*report, (RevokeReport{kPhone, "phone", {"phone", "tablet"}, 3, 0, true, {"tablet"}, {}, {"Photos"},
                                   {record::hex16(Id16{2})}}));
  EXPECT_EQ(host.session_cutoffs, (std::vector<std::pair<Id16, uint64_t>>{{*record::parse_id16(kPhone), 0},
                                                                          {*record::parse_id16(kTablet), 12}}));
  EXPECT_EQ(host.rotation, (std::set<std::string>{"nas", "s3"}));
  EXPECT_EQ(host.saves, 1);
  // Every storage already marked: the configuration is left alone.
  ASSERT_TRUE(revoke_many_as(host, {kPhone}, false).ok());
  EXPECT_EQ(host.saves, 1);

  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{}, "no current device to remove"},
      {{kPhone, kMe}, "a device cannot remove itself"},
      {{"1B000000000000000000000000000000"}, "id 1B000000000000000000000000000000 is not 16 bytes of hex"},
  };
  for (const auto& [ids, want] : refusals) EXPECT_EQ(revoke_many_as(host, ids, false).error().full(), want);
  host.storage = false;
  EXPECT_EQ(revoke_many_as(host, {kPhone}, false).error().full(),
            "this device has no storage to publish the removal to");
}

TEST(DeviceRemoval, RevokeDeviceGatesAndItsOrganisationRecord) {
  FakeRemoval host;
  testing::CapturedLog log;
  host.pull_error = Error("no storage answered");
  auto report = revoke_device(host, " phone ", false);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(report->device_id, kPhone);
  EXPECT_EQ(host.org_records, std::vector<std::string>{kPhone});
  EXPECT_EQ(log.messages(log::Level::Warn),
            std::vector<std::string>{"removing a device without reading the storages first: no storage answered"});

  host.org = "Acme";
  EXPECT_EQ(revoke_device(host, "phone", false).error().full(),
            "in the organization Acme, only an administrator can remove devices");
  host.member = true;
  EXPECT_EQ(revoke_device(host, "phone", false).error().full(),
            "a member device cannot remove devices from the owner's vault");
}

TEST(DeviceRemoval, ReportJsonKeepsItsKeysInOrder) {
  const RevokeReport r{kPhone, "phone", {"phone"}, 2, 7, false, {"tablet"}, {}, {}, {"Docs"}};
  const json::Value v = r.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, value] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "name", "devices", "key_epoch", "cutoff_seq", "wipe",
                                            "keys_sent_to", "keys_pending_for", "folders_rekeyed",
                                            "folders_not_rekeyed"}));
  EXPECT_EQ(RevokeReport::from_json(v).value(), r);
  json::Value without = v;
  without.erase("devices");
  without["extra"] = 1;
  EXPECT_TRUE(RevokeReport::from_json(without)->devices.empty());
  without.erase("keys_pending_for");
  EXPECT_EQ(RevokeReport::from_json(without).error().full(), "missing field `keys_pending_for`");
}

}  // namespace
}  // namespace brimlo::engine
