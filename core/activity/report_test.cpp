#include "core/activity/report.h"

#include <gtest/gtest.h>

#include "core/version.h"

namespace brimlo::activity {
namespace {

using namespace std::chrono_literals;

class ActivityReport : public ::testing::Test {
 protected:
  bool base_fixed_ = (base(), true);
  env::ManualClock clock_;
  env::ScopedClock scoped_{clock_};

  static TaskView view(uint64_t id, int64_t started_utc) {
    TaskView v;
    v.id = id;
    v.kind = "upload";
    v.subject = "Docs";
    v.started_utc = started_utc;
    v.updated_utc = started_utc;
    return v;
  }
  static std::vector<uint64_t> listed_ids() {
    std::vector<uint64_t> out;
    for (const auto& v : tasks()) out.push_back(v.id);
    return out;
  }
};

TEST_F(ActivityReport, MergedReportsCarryTheProcessIdAndExpire) {
  merge_external(4242, {view(7, 100)});
  merge_external(17, {view(1, 50), view((uint64_t{9} << 32) + 3, 150)});
  // Sorted by start; the process id takes the upper 32 bits of the id.
  EXPECT_EQ(listed_ids(), (std::vector<uint64_t>{(uint64_t{17} << 32) + 1, 18219251269639u,
                                                 (uint64_t{17} << 32) + 3}));

  // An empty report takes the process out at once.
  merge_external(17, {});
  EXPECT_EQ(listed_ids(), std::vector<uint64_t>{18219251269639u});

  // A report lives 5 seconds.
  clock_.advance(4999ms);
  EXPECT_EQ(listed_ids().size(), 1u);
  merge_external(4243, {view(1, 100)});
  clock_.advance(1ms);
  EXPECT_EQ(listed_ids(), std::vector<uint64_t>{(uint64_t{4243} << 32) + 1});
  merge_external(4243, {});
  EXPECT_TRUE(listed_ids().empty());
}

TEST_F(ActivityReport, KeepsTheFirst64Tasks) {
  std::vector<TaskView> many;
  for (uint64_t i = 1; i <= 70; ++i) many.push_back(view(i, 10));
  merge_external(5, many);
  auto listed = listed_ids();
  ASSERT_EQ(listed.size(), 64u);
  EXPECT_EQ(listed.back(), (uint64_t{5} << 32) + 64);
  merge_external(5, {});
}

TEST_F(ActivityReport, LocalTasksComeFirstAmongEqualStarts) {
  Guard g = start("restore", "Snap", 0, Unit::Bytes);
  clock_.advance(2s);
  int64_t started = tasks_older_than(0s).back().started_utc;
  merge_external(99, {view(1, started), view(2, started - 1)});
  auto listed = listed_ids();
  ASSERT_GE(listed.size(), 3u);
  EXPECT_EQ(listed[0], (uint64_t{99} << 32) + 2);
  // This process's task before the other process's task of the same second.
  auto it = std::find(listed.begin(), listed.end(), g.task().id());
  ASSERT_NE(it, listed.end());
  EXPECT_EQ(*(it + 1), (uint64_t{99} << 32) + 1);
  merge_external(99, {});
}

TEST_F(ActivityReport, ReporterSendsWhileBusyAndOnceWhenIdle) {
  std::vector<size_t> sent;
  Reporter r([&](const std::vector<TaskView>& views) { sent.push_back(views.size()); });
  r.pass();
  EXPECT_TRUE(sent.empty());  // idle: silent
  {
    Guard g = start("upload", "Docs", 0, Unit::Bytes);
    clock_.advance(1s);
    r.pass();
    EXPECT_TRUE(sent.empty());  // shorter than 2 seconds: not reported
    clock_.advance(1s);
    r.pass();
    r.pass();
    EXPECT_EQ(sent, (std::vector<size_t>{1, 1}));
  }
  r.pass();
  r.pass();
  EXPECT_EQ(sent, (std::vector<size_t>{1, 1, 0}));  // one empty report, then silence
}

TEST_F(ActivityReport, ReportBodyIsCompact) {
  TaskView v = view(3, 5);
  EXPECT_EQ(report_body(42, {v}),
            R"({"pid":42,"tasks":[{"id":3,"kind":"upload","phase":"","subject":"Docs","done":0,"total":0,)"
            R"("unit":"bytes","percent":null,"started_utc":5,"updated_utc":5,"rate":0,"eta_utc":null}]})");
  EXPECT_EQ(report_body(1, {}), R"({"pid":1,"tasks":[]})");
}

TEST_F(ActivityReport, DeviceRecords) {
  clock_.set_wall(env::WallTime(1700000000s));
  DeviceActivity before = local_here();
  EXPECT_EQ(before.device, std::string(32, '0'));
  EXPECT_EQ(before.name, "");
  EXPECT_EQ(before.state, "idle");
  EXPECT_EQ(before.service_version, kVersion);
  EXPECT_EQ(before.updated_utc, 1700000000);

  Id me = *Id::from_hex("00112233445566778899aabbccddeeff");
  set_identity(me, "Laptop");
  EXPECT_EQ(local_here().device, me.str());
  EXPECT_EQ(local_here().name, "Laptop");
  EXPECT_EQ(local(me.str()).name, "Laptop");
  DeviceActivity other = local("ffeeddccbbaa99887766554433221100");
  EXPECT_EQ(other.device, "ffeeddccbbaa99887766554433221100");
  EXPECT_EQ(other.name, "");

  DeviceActivity busy = report("ab", "Desk", {view(1, 2)});
  EXPECT_EQ(busy.state, "busy");
  json::Value j = busy.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"device", "name", "state", "tasks", "service_version",
                                            "updated_utc"}));
  EXPECT_EQ(*DeviceActivity::from_json(j), busy);
}

TEST(ActivityReportJson, ReadingDeviceAndPeerRecords) {
  auto d = DeviceActivity::from_json(
      *json::parse(R"({"updated_utc":3,"tasks":[],"state":"idle","name":"","device":"ab","x":1})"));
  ASSERT_TRUE(d.ok()) << d.error().full();
  EXPECT_EQ(d->service_version, "");
  auto missing = DeviceActivity::from_json(*json::parse(R"({"tasks":[],"state":"idle","name":"","device":"ab"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full(), "missing field `updated_utc`");
  auto bad_task = DeviceActivity::from_json(
      *json::parse(R"({"updated_utc":3,"tasks":[{"id":1}],"state":"busy","name":"","device":"ab"})"));
  EXPECT_FALSE(bad_task.ok());

  auto p = PeerActivity::from_json(*json::parse(R"({"device":"ab","name":"n","status":"pending","stale":false})"));
  ASSERT_TRUE(p.ok()) << p.error().full();
  EXPECT_FALSE(p->age_secs);
  EXPECT_FALSE(p->activity);
  EXPECT_EQ(json::compact(p->to_json()),
            R"({"device":"ab","name":"n","status":"pending","stale":false,"age_secs":null,"activity":null})");
  EXPECT_EQ(PeerActivity::from_json(*json::parse(R"({"device":"ab","name":"n","status":"ok"})")).error().full(),
            "missing field `stale`");
}

}  // namespace
}  // namespace brimlo::activity
