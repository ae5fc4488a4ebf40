#include "cli/activity_report.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/activity/report.h"
#include "core/env/process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/tempdir.h"

namespace brimlo::cli {
namespace {

using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::LoopbackHttp;

constexpr const char* kChildEnv = "BRIMLO_TEST_REPORTING_CHILD";

using testing::TempDir;

void write_service_file(const TempDir& dir, uint32_t pid, uint16_t port) {
  dir.write("service.json",
            fmt::format(R"({{"pid":{},"port":{},"token":"t0ken","started_utc":1,"version":"x"}})", pid, port));
}

// The child side of the test below: a command-line process with one running
// task, reporting to the service of the device directory it is given.
TEST(CliActivityReportChild, RunsATask) {
  const char* dir = std::getenv(kChildEnv);
  if (!dir) GTEST_SKIP() << "runs only as the child of CliActivityReport.ChildProcessTasksReachTheService";
  std::filesystem::path device_dir(dir);
  activity::spawn_reporter([device_dir](const std::vector<activity::TaskView>& views) {
    report_activity(device_dir, views);
  });
  {
    activity::Guard g = activity::start("upload", "Docs", 1000, activity::Unit::Bytes);
    g.task().add(250);
    std::this_thread::sleep_for(3300ms);
  }
  std::this_thread::sleep_for(1800ms);  // the one empty report
  std::_Exit(0);
}

TEST(CliActivityReport, ChildProcessTasksReachTheService) {
  TempDir dir;
  std::mutex mu;
  std::vector<std::vector<activity::TaskView>> seen;  // the service's merged view after each report
  LoopbackHttp service([&](const HttpRequest& r) {
    if (r.method != "POST" || r.target != "/api/activity/report" || r.header("X-Brimlo-Token") != "t0ken")
      return LoopbackHttp::answer(403, "refused");
    auto body = json::parse(r.body);
    if (!body) return LoopbackHttp::answer(400, "bad json");
    uint32_t pid = (*body)["pid"].get<uint32_t>();
    auto views = activity::views_from_json((*body)["tasks"]);
    if (!views) return LoopbackHttp::answer(400, "bad tasks");
    activity::merge_external(pid, std::move(views).value());
    std::lock_guard lock(mu);
    seen.push_back(activity::tasks());
    return LoopbackHttp::answer(200, "{}");
  });
  write_service_file(dir, static_cast<uint32_t>(getpid()), service.port());

  env::Command cmd;
  cmd.program = std::filesystem::read_symlink("/proc/self/exe");
  cmd.args = {"--gtest_filter=CliActivityReportChild.RunsATask"};
  cmd.set_env[kChildEnv] = dir.path().string();
  auto out = env::run(cmd);
  ASSERT_TRUE(out.ok()) << out.error().full();
  ASSERT_TRUE(out->success()) << out->out << out->err;

  auto requests = service.requests();
  ASSERT_GE(requests.size(), 2u);
  uint32_t child = (*json::parse(requests[0].body))["pid"].get<uint32_t>();
  EXPECT_NE(child, static_cast<uint32_t>(getpid()));
  // Busy reports while the task ran, then exactly one empty report.
  for (size_t i = 0; i + 1 < requests.size(); ++i) {
    auto body = *json::parse(requests[i].body);
    EXPECT_EQ(body["pid"], child);
    ASSERT_EQ(body["tasks"].size(), 1u) << requests[i].body;
    EXPECT_EQ(body["tasks"][0]["kind"], "upload");
    EXPECT_EQ(body["tasks"][0]["done"], 250);
  }
  EXPECT_EQ(requests.back().body, fmt::format(R"({{"pid":{},"tasks":[]}})", child));

  // In the service, the child's task carries the child's process id in its upper 32 bits.
  std::lock_guard lock(mu);
  uint64_t local_id = (*json::parse(requests[0].body))["tasks"][0]["id"].get<uint64_t>();
  uint64_t merged_id = (static_cast<uint64_t>(child) << 32) + (local_id & 0xffffffffu);
  ASSERT_EQ(seen.front().size(), 1u);
  EXPECT_EQ(seen.front()[0].id, merged_id);
  EXPECT_EQ(seen.front()[0].subject, "Docs");
  EXPECT_TRUE(seen.back().empty());  // the empty report took it out at once
}

TEST(CliActivityReport, SendsNothingWithoutAServiceOrToItself) {
  TempDir dir;
  LoopbackHttp service([](const HttpRequest&) { return LoopbackHttp::answer(200, "{}"); });
  activity::TaskView v;
  v.kind = "upload";
  report_activity(dir.path(), {v});  // no service file
  write_service_file(dir, static_cast<uint32_t>(getpid()), service.port());
  report_activity(dir.path(), {v});  // this process is the service
  EXPECT_EQ(service.connections(), 0u);

  // A service file left behind by a service that is gone: the post fails quietly.
  write_service_file(dir, static_cast<uint32_t>(getpid()) + 1, testing::unused_loopback_port());
  report_activity(dir.path(), {v});

  write_service_file(dir, static_cast<uint32_t>(getpid()) + 1, service.port());
  report_activity(dir.path(), {v});
  EXPECT_EQ(service.connections(), 1u);
}

}  // namespace
}  // namespace brimlo::cli
