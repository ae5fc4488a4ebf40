// The `policy` and `p2p` commands driven through the dispatcher on a real
// device directory (the passphrase comes from BRIMLO_PASSPHRASE), and `p2p`
// against a stand-in for the running service.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/dispatch.h"
#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/vault/p2p_config.h"
#include "tests/support/engine_home.h"
#include "tests/support/fake_console.h"
#include "tests/support/loopback_http.h"
#include "tests/support/scoped_env.h"

namespace brimlo::cli {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;
using testing::HttpRequest;
using testing::LoopbackHttp;
using testing::ScopedEnv;
using testing::ScopedFakeConsole;

struct Outcome {
  std::string out;    // standard output
  std::string error;  // the error's whole chain, empty on success
  Ended ended;
};

Outcome drive(const fs::path& home, Cmd command, bool json = false) {
  Cli cli;
  cli.home = home;
  cli.json = json;
  cli.command = std::move(command);
  ScopedEnv pass("BRIMLO_PASSPHRASE", std::string(EngineHome::kPassphrase).c_str());
  ScopedFakeConsole con;
  ::testing::internal::CaptureStdout();
  auto r = run(cli);
  Outcome o;
  o.out = ::testing::internal::GetCapturedStdout();
  if (r) o.ended = *r;
  else o.error = r.error().full();
  return o;
}

Cmd policy_cmd(PolicyCmd sub) { return Cmd{Cmd::Policy{std::move(sub)}}; }

PolicyCmd set(std::string folder, uint32_t min_copies, std::vector<std::string> places) {
  return PolicyCmd{PolicyCmd::Set{std::move(folder), min_copies, std::move(places), std::nullopt}};
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A file whose two blocks no storage holds.
manifest::FileState unstored_file() {
  manifest::FileState f;
  f.path = "a.txt";
  f.size = 200;
  f.mtime = 1'000'000'000;
  for (char c : {'a', 'b'})
    f.chunks.push_back({Id::from_text_unchecked(std::string(63, 'c') + c), Id::from_text_unchecked(std::string(64, c)),
                        100, 0});
  return f;
}

// A device directory with the storage "s1" and the folders "Docs" and
// "Photos", neither with a policy of its own.
class PolicyCommand : public ::testing::Test {
 protected:
  EngineHome h;
  Id docs;

  void SetUp() override {
    Engine e = h.open();
    h.add_storage(e, "s1");
    auto id = e.add_folder("Docs", h.dir() / "docs");
    ASSERT_TRUE(id.ok()) << id.error().full();
    docs = Id::from_text_unchecked(*id);
    auto photos = e.add_folder("Photos", h.dir() / "photos");
    ASSERT_TRUE(photos.ok()) << photos.error().full();
  }
};

constexpr std::string_view kDefault =
    "at least 1 copy, 1 in external storage (S3 and the like), 1 on your own disks, verified within 30 days";

TEST_F(PolicyCommand, SetShowAndClear) {
  // A later count for the same place replaces the earlier one.
  Outcome o = drive(h.home(), policy_cmd(set("Docs", 2, {"cloud=2", " cloud = 3 ", "home=0"})));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, "policy for Docs: at least 2 copies, 3 in external storage (S3 and the like), 0 on your own disks\n");

  o = drive(h.home(), policy_cmd(PolicyCmd{PolicyCmd::Show{}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(sorted_lines(o.out),
            (std::vector<std::string>{
                "Docs: at least 2 copies, 3 in external storage (S3 and the like), 0 on your own disks",
                fmt::format("Photos: {} (default)", kDefault)}));

  o = drive(h.home(), policy_cmd(PolicyCmd{PolicyCmd::Clear{"Docs"}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, "policy cleared for Docs\n");
  o = drive(h.home(), policy_cmd(PolicyCmd{PolicyCmd::Show{}}));
  EXPECT_EQ(sorted_lines(o.out),
            (std::vector<std::string>{"Docs: no policy", fmt::format("Photos: {} (default)", kDefault)}));
}

TEST_F(PolicyCommand, SetRefusesBadPlacesAndUnknownFolders) {
  Outcome o = drive(h.home(), policy_cmd(set("Docs", 1, {"home=1", "cloud"})));
  EXPECT_EQ(o.error, "--place expects name=count, e.g. cloud=2");
  EXPECT_EQ(o.out, "");
  o = drive(h.home(), policy_cmd(set("Nope", 1, {})));
  EXPECT_EQ(o.error, "unknown folder Nope");
  EXPECT_EQ(o.out, "");
}

TEST_F(PolicyCommand, CheckEndsTheProcessWithTheWorstState) {
  // Empty folders meet the default policy: 0, and still the end of the process.
  Outcome o = drive(h.home(), policy_cmd(PolicyCmd{PolicyCmd::Check{}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.ended.own_exit, 0);
  EXPECT_TRUE(o.ended.at_once);
  EXPECT_EQ(sorted_lines(o.out), (std::vector<std::string>{fmt::format("Docs: Ok ({})", kDefault),
                                                           fmt::format("Photos: Ok ({})", kDefault)}));

  // Docs references blocks no storage holds; a storage that cannot be opened
  // leaves Photos unknown, the worst state.
  {
    Engine e = h.open();
    engine::FolderState state;
    state.files["a.txt"] = unstored_file();
    ASSERT_TRUE(e.save_state(docs, state).ok());
    std::ofstream(h.dir() / "plain-file") << "x";
    e.config().storages.push_back(
        StorageSpec{StorageSpec::LocalDir{.name = "broken", .path = h.dir() / "plain-file" / "below"}});
    ASSERT_TRUE(e.config().save(e.home()).ok());
  }
  o = drive(h.home(), policy_cmd(PolicyCmd{PolicyCmd::Check{}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.ended.own_exit, 3);
  EXPECT_TRUE(o.ended.at_once);
  EXPECT_NE(o.out.find(fmt::format("Docs: Violated ({})\n  - 2 chunks have no copy on any storage\n", kDefault)),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find(fmt::format("Photos: Unknown ({})\n  ! storages that could not be checked: broken\n", kDefault)),
            std::string::npos)
      << o.out;
}

TEST_F(PolicyCommand, CheckWithoutPoliciesEndsNormally) {
  for (const char* folder : {"Docs", "Photos"}) ASSERT_EQ(drive(h.home(), policy_cmd(set(folder, 0, {}))).error, "");
  Outcome o = drive(h.home(), policy_cmd(PolicyCmd{PolicyCmd::Check{}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, "no policies set (brimlo policy set <folder> ...)\n");
  EXPECT_EQ(o.ended.own_exit, 0);
  EXPECT_FALSE(o.ended.at_once);
  o = drive(h.home(), policy_cmd(PolicyCmd{PolicyCmd::Check{}}), true);
  EXPECT_EQ(o.out, "[]\n");
}

Cmd p2p_cmd(P2pCmd sub) { return Cmd{Cmd::P2p{std::move(sub)}}; }

vault::P2pConfig saved_p2p(const fs::path& home) {
  std::ifstream in(home / "config.json");
  std::stringstream text;
  text << in.rdbuf();
  auto v = json::parse(text.str());
  EXPECT_TRUE(v.ok()) << v.error().full();
  auto c = vault::P2pConfig::from_json((*v)["p2p"]);
  EXPECT_TRUE(c.ok()) << c.error().full();
  return c.ok() ? *c : vault::P2pConfig{};
}

TEST(P2pCommand, WithoutAServiceChangesTheDeviceSettings) {
  EngineHome h;
  Outcome o = drive(h.home(), p2p_cmd(P2pCmd{P2pCmd::Disable{}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, "peer-to-peer is off; the background service stays off it when it starts\n");
  o = drive(h.home(), p2p_cmd(P2pCmd{P2pCmd::PortMapping{"off"}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, "router port mapping is off; the background service applies it when it starts\n");
  vault::P2pConfig c = saved_p2p(h.home());
  EXPECT_FALSE(c.enabled);
  EXPECT_TRUE(c.user_disabled);
  EXPECT_FALSE(c.port_mapping);
  EXPECT_EQ(c.rendezvous, vault::default_rendezvous());

  // Switching it on here needs the device's peer certificate; nothing changes.
  o = drive(h.home(), p2p_cmd(P2pCmd{P2pCmd::Enable{.port = 4000}}));
  EXPECT_EQ(o.error, "`p2p` is not available in this build yet");
  EXPECT_EQ(saved_p2p(h.home()), c);
}

// A running service: its summary, and `answer` for the settings route.
struct FakeService {
  testing::TempDir home;
  std::string answer;
  LoopbackHttp http{[this](const HttpRequest& r) {
    if (r.target == "/api/service") return LoopbackHttp::answer(200, "{}");
    return answer;
  }};
  FakeService() {
    home.write("service.json",
               fmt::format(R"({{"pid":1,"port":{},"token":"t0k3n-for-tests","started_utc":1,"version":"v"}})",
                           http.port()));
  }
};

TEST(P2pCommand, ThroughTheRunningService) {
  const auto addr = net::SocketAddr::parse("203.0.113.7:17893");
  ASSERT_TRUE(addr.ok());
  const std::string stun = fmt::format("{}", fmt::join(vault::default_stun(), ","));
  struct Case {
    P2pCmd cmd;
    std::string answer;
    std::string body;  // sent to /api/p2p
    std::string out;
    std::string error;
  };
  const std::vector<Case> cases = {
      {P2pCmd{P2pCmd::Enable{.port = 17893, .public_addrs = {*addr}, .no_stun = true}},
       LoopbackHttp::answer(200, R"({"note":"peer-to-peer is on"})"),
       R"({"enabled":true,"port":17893,"public_addrs":"203.0.113.7:17893","stun":""})", "peer-to-peer is on\n", ""},
      {P2pCmd{P2pCmd::Enable{.port = 9}}, LoopbackHttp::answer(200, "{}"),
       fmt::format(R"({{"enabled":true,"port":9,"public_addrs":"","stun":"{}"}})", stun), "saved\n", ""},
      {P2pCmd{P2pCmd::Enable{.port = 9, .stun = {"a:1", "b:2"}}}, LoopbackHttp::answer(200, R"({"note":7})"),
       R"({"enabled":true,"port":9,"public_addrs":"","stun":"a:1,b:2"})", "saved\n", ""},
      {P2pCmd{P2pCmd::Disable{}}, LoopbackHttp::answer(200, "{}"), R"({"enabled":false})", "saved\n", ""},
      {P2pCmd{P2pCmd::PortMapping{"off"}}, LoopbackHttp::answer(200, "{}"), R"({"port_mapping":false})",
       "router port mapping is off (the service removed its mappings)\n", ""},
      {P2pCmd{P2pCmd::PortMapping{"on"}}, LoopbackHttp::answer(200, "{}"), R"({"port_mapping":true})",
       "router port mapping is on (the service asks the router now)\n", ""},
      // A locked service's refusal is returned as it is, with no unlock.
      {P2pCmd{P2pCmd::Disable{}}, LoopbackHttp::answer(423, R"({"error":"vault is locked"})"),
       R"({"enabled":false})", "", R"(service answered 423: {"error":"vault is locked"})"},
      {P2pCmd{P2pCmd::Disable{}}, LoopbackHttp::answer(200, "saved!"), R"({"enabled":false})", "", "syntax"},
  };
  for (const auto& c : cases) {
    FakeService s;
    s.answer = c.answer;
    Outcome o = drive(s.home.path(), p2p_cmd(c.cmd));
    if (c.error == "syntax") EXPECT_TRUE(o.error.starts_with("read the service's answer: ")) << o.error;
    else EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.out, c.out);
    auto reqs = s.http.requests();
    ASSERT_EQ(reqs.size(), 2u) << c.body;
    EXPECT_EQ(reqs[1].target, "/api/p2p");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].body, c.body);
  }
}

}  // namespace
}  // namespace brimlo::cli
