#include "cli/roads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "core/engine/ledger_recovery.h"
#include "tests/support/fake_console.h"
#include "tests/support/loopback_http.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tempdir.h"

namespace brimlo::cli {
namespace {

using testing::HttpRequest;
using testing::LoopbackHttp;
using testing::ScopedEnv;
using testing::ScopedFakeConsole;
using testing::TempDir;

std::string passphrase_or_error() {
  auto p = passphrase();
  return p ? std::string(p->view()) : "error: " + p.error().full();
}

TEST(Passphrase, EnvironmentAsItIsElseTheTerminal) {
  ScopedFakeConsole con;
  {
    ScopedEnv pass("BRIMLO_PASSPHRASE", "  with blanks  ");
    EXPECT_EQ(passphrase_or_error(), "  with blanks  ");
    EXPECT_EQ(take_slot_passphrase()->view(), "  with blanks  ");
    EXPECT_FALSE(take_slot_passphrase());
    ScopedEnv empty("BRIMLO_PASSPHRASE", "");
    EXPECT_EQ(passphrase_or_error(), "");
    EXPECT_TRUE(con.fake.prompts.empty());
  }
  ScopedEnv unset("BRIMLO_PASSPHRASE", nullptr);
  EXPECT_EQ(passphrase_or_error(), "error: no passphrase: set BRIMLO_PASSPHRASE, or run from a terminal to be asked");
  con.fake.terminal = true;
  con.fake.answers = {"first typed", "second typed", ""};
  EXPECT_EQ(passphrase_or_error(), "first typed");
  EXPECT_EQ(passphrase_or_error(), "second typed");  // asked again, nothing cached
  EXPECT_EQ(con.fake.prompts, (std::vector<std::string>{"Brimlo passphrase for this device: ",
                                                         "Brimlo passphrase for this device: "}));
  EXPECT_EQ(take_slot_passphrase()->view(), "second typed");
  EXPECT_EQ(passphrase_or_error(), "error: empty passphrase");
  EXPECT_EQ(passphrase_or_error(), "error: read the passphrase: end of input");
}

TEST(WarnLedger, OneLineUnlessOk) {
  ScopedFakeConsole con;
  engine::LedgerHealth health;
  warn_ledger(health);
  EXPECT_EQ(con.fake.err_text, "");
  health.state = "fenced";
  warn_ledger(health);
  EXPECT_EQ(con.fake.err_text, fmt::format("warning: ledger: {}\n", health.describe()));
}

// A running service behind a service file: answers /api/service, /api/state and
// /api/unlock as a service would, and the request path with `answer`.
struct FakeService {
  TempDir home;
  std::atomic<bool> locked{false};
  bool unlock_works = true;
  std::function<std::string(const FakeService&)> answer;
  LoopbackHttp http{[this](const HttpRequest& r) {
    if (r.target == "/api/service") return LoopbackHttp::answer(200, "{}");
    if (r.target == "/api/state")
      return LoopbackHttp::answer(200, fmt::format(R"({{"has_vault":true,"unlocked":{}}})", !locked.load()));
    if (r.target == "/api/unlock") {
      if (unlock_works) locked = false;
      return LoopbackHttp::answer(unlock_works ? 200 : 401, "{}");
    }
    return answer(*this);
  }};
  FakeService() {
    home.write("service.json",
               fmt::format(R"({{"pid":1,"port":{},"token":"t0k3n-for-tests","started_utc":1,"version":"v"}})",
                           http.port()));
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : http.requests()) out.push_back(r.target);
    return out;
  }
};

std::string call(const FakeService& s) {
  json::Value body = json::Value::object();
  body["a"] = "x";
  body["b"] = 1;
  auto r = call_service(s.home.path(), "/api/run", body);
  if (!r) return "error: " + r.error().full();
  return *r ? json::compact(**r) : "none";
}

TEST(CallService, AnswersAndRefusals) {
  ScopedEnv pass("BRIMLO_PASSPHRASE", "the passphrase");
  struct Case {
    std::string answer;
    std::string want;
  };
  std::vector<Case> cases = {
      {LoopbackHttp::answer(200, R"({"done":true})"), R"({"done":true})"},
      {LoopbackHttp::answer(200, "not json"), "null"},
      {LoopbackHttp::answer(400, R"({"error":"unknown folder x"})"), "error: unknown folder x"},
      {LoopbackHttp::answer(500, "oops: bad"), "error: service answered 500: oops: bad"},
      // A locked Strongroom folder is an answer, not a locked vault.
      {LoopbackHttp::answer(409, R"({"error":"folder x is a locked Strongroom"})"),
       "error: folder x is a locked Strongroom"},
  };
  for (const auto& c : cases) {
    FakeService s;
    s.answer = [&](const FakeService&) { return c.answer; };
    EXPECT_EQ(call(s), c.want);
    auto reqs = s.http.requests();
    ASSERT_EQ(s.targets(), (std::vector<std::string>{"/api/service", "/api/run"}));
    EXPECT_EQ(reqs[1].body, R"({"a":"x","b":1})");
    EXPECT_EQ(reqs[1].header("X-Brimlo-Token"), "t0k3n-for-tests");
  }
  TempDir none;
  EXPECT_EQ(call_service(none.path(), "/api/run", json::Value::object())->has_value(), false);
}

TEST(CallService, UnlocksALockedVaultOnce) {
  ScopedEnv pass("BRIMLO_PASSPHRASE", "the passphrase");
  auto locked_answer = [](const FakeService& s) {
    return s.locked ? LoopbackHttp::answer(423, R"({"error":"vault is locked"})") : LoopbackHttp::answer(200, "[1]");
  };
  {
    FakeService s;
    s.locked = true;
    s.answer = locked_answer;
    EXPECT_EQ(call(s), "[1]");
    std::vector<std::string> want = {"/api/service", "/api/run", "/api/service", "/api/state", "/api/unlock",
                                     "/api/run"};
    EXPECT_EQ(s.targets(), want);
    EXPECT_EQ(s.http.requests()[4].body, R"({"passphrase":"the passphrase"})");
  }
  {
    // The unlock is refused: nothing was unlocked, the service's own answer stays.
    FakeService s;
    s.locked = true;
    s.unlock_works = false;
    s.answer = locked_answer;
    EXPECT_EQ(call(s), "error: vault is locked");
    auto t = s.targets();
    EXPECT_EQ(std::count(t.begin(), t.end(), "/api/run"), 1);
  }
  {
    // Still locked after the unlock: the second refusal is the error, with no third try.
    FakeService s;
    s.locked = true;
    s.answer = [](const FakeService&) { return LoopbackHttp::answer(423, R"({"error":"vault is locked"})"); };
    EXPECT_EQ(call(s), "error: vault is locked");
    auto t = s.targets();
    EXPECT_EQ(std::count(t.begin(), t.end(), "/api/run"), 2);
  }
}

}  // namespace
}  // namespace brimlo::cli
