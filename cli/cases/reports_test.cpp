// The report and ledger commands that ask the running service first, against
// a stand-in service on the loopback interface.
#include <gtest/gtest.h>

#include "tests/support/captured_run.h"

#include <functional>

#include <fmt/format.h>

#include "cli/cases/cases.h"
#include "core/engine/ledger_rebuild.h"
#include "tests/support/loopback_http.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tempdir.h"

namespace brimlo::cli::cases {
namespace {

using testing::HttpRequest;
using testing::LoopbackHttp;
using testing::ScopedEnv;
using testing::TempDir;

// A service file in an empty device directory, and a service that answers
// /api/service and /api/state itself and every other path with `answer`.
struct FakeService {
  TempDir home;
  std::function<std::string(const HttpRequest&)> answer;
  LoopbackHttp http{[this](const HttpRequest& r) {
    if (r.target == "/api/service") return LoopbackHttp::answer(200, R"({"paused":true})");
    if (r.target == "/api/state") return LoopbackHttp::answer(200, R"({"unlocked":true})");
    return answer(r);
  }};
  FakeService() {
    home.write("service.json",
               fmt::format(R"({{"pid":7,"port":{},"token":"t0k3n-for-tests","started_utc":1,"version":"v"}})",
                           http.port()));
  }
  // The requests past the service's own summary.
  std::vector<HttpRequest> asked() const {
    std::vector<HttpRequest> out;
    for (auto& r : http.requests())
      if (r.target != "/api/service" && r.target != "/api/state") out.push_back(r);
    return out;
  }
};

using testing::capture;
using testing::Ran;

std::string error_of(const Ran& r) { return r.ended ? "ok" : r.ended.error().full(); }

TEST(StatusCommand, TheServicesAnswerOrTheEngine) {
  FakeService s;
  s.answer = [](const HttpRequest&) {
    return LoopbackHttp::answer(200, R"({"vault_id":"v1","device_name":"laptop","devices":{"a":"laptop"}})");
  };
  Cli cli;
  const Context ctx{cli, s.home.path()};
  Ran text = capture([&] { return status(ctx, Cmd::Status{}); });
  EXPECT_EQ(error_of(text), "ok");
  EXPECT_EQ(text.out,
            "background service: running (pid 7)\n  paused\n  no sync yet\n"
            "vault v1 device laptop () format 0 lamport 0 batches 0\ndevices: laptop\nstorages:\n");

  cli.json = true;
  Ran json = capture([&] { return status(ctx, Cmd::Status{}); });
  EXPECT_EQ(error_of(json), "ok");
  EXPECT_EQ(json.out,
            "{\n  \"device_name\": \"laptop\",\n  \"devices\": {\n    \"a\": \"laptop\"\n  },\n  \"move_jobs\": [],\n"
            "  \"vault_id\": \"v1\"\n}\n");

  // An answer without a vault leaves the report to the engine, which finds none here.
  s.answer = [](const HttpRequest&) { return LoopbackHttp::answer(200, R"({"locked":true})"); };
  ScopedEnv pass("BRIMLO_PASSPHRASE", "some passphrase");
  cli.json = false;
  Ran fallback = capture([&] { return status(ctx, Cmd::Status{}); });
  EXPECT_NE(error_of(fallback), "ok");
  EXPECT_EQ(fallback.out, "background service: running (pid 7)\n  paused\n  no sync yet\n");
}

TEST(ChangesCommand, AsksTheServiceOnly) {
  FakeService s;
  s.answer = [](const HttpRequest&) {
    return LoopbackHttp::answer(200, R"({"folder":"Docs","path":null,"file":false,"changes":[],"truncated":false})");
  };
  Cli cli;
  const Context ctx{cli, s.home.path()};
  Cmd::Changes cmd;
  cmd.folder = "My Docs";
  cmd.path = "a b/c";
  cmd.user = "ann@x";
  cmd.since = "1700000000";
  cmd.limit = 100;
  Ran ran = capture([&] { return changes(ctx, cmd); });
  EXPECT_EQ(error_of(ran), "ok");
  EXPECT_EQ(ran.out, "Docs: 0 changes\n");
  ASSERT_EQ(s.asked().size(), 1u);
  EXPECT_EQ(s.asked()[0].method, "GET");
  EXPECT_EQ(s.asked()[0].target,
            "/api/changes?folder=My%20Docs&limit=100&path=a%20b%2Fc&user=ann%40x&since=1700000000");

  s.answer = [](const HttpRequest&) { return LoopbackHttp::answer(500, "broken"); };
  cmd = Cmd::Changes{"Docs"};
  EXPECT_EQ(error_of(capture([&] { return changes(ctx, cmd); })), "service answered 500: broken");
  cmd.since = "yesterday-ish";
  const size_t before = s.http.requests().size();
  EXPECT_NE(error_of(capture([&] { return changes(ctx, cmd); })), "ok");
  EXPECT_EQ(s.http.requests().size(), before);  // refused before the service is asked
}

TEST(LedgerRebuildCommand, ThroughTheService) {
  FakeService s;
  Cli cli;
  const Context ctx{cli, s.home.path()};
  Cmd::Ledger cmd;
  LedgerCmd::Rebuild rebuild;
  rebuild.no_verify = true;
  rebuild.verify_budget_mib = 64;
  cmd.command = LedgerCmd{rebuild};

  engine::LedgerRebuildReport report;
  report.health.state = "fenced";
  s.answer = [&](const HttpRequest&) { return LoopbackHttp::answer(200, json::compact(report.to_json())); };
  Ran ran = capture([&] { return ledger(ctx, cmd); });
  ASSERT_EQ(error_of(ran), "ok");
  EXPECT_EQ(ran.ended->own_exit, 1);  // printed, then the unhealthy ledger ends with 1
  EXPECT_TRUE(ran.out.ends_with("\nledger: " + report.health.describe() + "\n")) << ran.out;
  ASSERT_EQ(s.asked().size(), 1u);
  EXPECT_EQ(s.asked()[0].target, "/api/ledger/rebuild");
  EXPECT_EQ(s.asked()[0].body,
            R"({"confirm_cold_read":false,"from_storage":false,"verify":false,"verify_budget_mib":64})");

  const std::pair<std::string, std::string> refusals[] = {
      {LoopbackHttp::answer(500, R"({"error":"x"})"), "x"},
      {LoopbackHttp::answer(500, "not json"), "service answered 500: not json"},
  };
  for (const auto& refusal : refusals) {
    s.answer = [&](const HttpRequest&) { return refusal.first; };
    EXPECT_EQ(error_of(capture([&] { return ledger(ctx, cmd); })), refusal.second);
  }
}

}  // namespace
}  // namespace brimlo::cli::cases
