// The `brimlo` program itself: exit codes, the environment, the log's first
// record, and the passphrase asked on a terminal.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/version.h"
#include "core/env/process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"
#include "tests/support/unlock_service.h"

namespace brimlo::cli {
namespace {

using testing::HttpRequest;
using testing::LoopbackHttp;
using testing::TempDir;

struct Invocation {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::vector<std::string> unset = {};
};

env::Output brimlo(const Invocation& r) {
  env::Command cmd;
  cmd.program = BRIMLO_BINARY;
  cmd.args = r.args;
  cmd.set_env = r.env;
  cmd.unset_env = r.unset;
  cmd.unset_env.push_back("BRIMLO_PASSPHRASE");
  cmd.set_env.emplace("BRIMLO_NO_INSTALL", "1");
  auto out = env::run(cmd);
  EXPECT_TRUE(out.ok());
  return out ? *out : env::Output{};
}

TEST(Entry, ExitCodesAndMessages) {
  TempDir home;
  const std::map<std::string, std::string> at_home = {{"BRIMLO_HOME", home.path().string()}};
  const std::string version = fmt::format("brimlo {}\n", kVersion);
  const std::vector<std::string> no_home = {"BRIMLO_HOME", "HOME", "XDG_DATA_HOME"};
  struct Case {
    Invocation run;
    int code;
    std::string out;
    std::string err;
  };
  std::vector<Case> cases = {
      {{{"--home", "/nowhere", "--json", "--version"}, {}, no_home}, 0, version, ""},
      {{{"-V"}, {}, no_home}, 0, version, ""},
      {{{"help-now"}, at_home}, 1, "", "error: brimlo: `help-now` is not available in this build yet\n"},
      {{{"push", "f"}, at_home}, 1, "",
       "error: brimlo: no passphrase: set BRIMLO_PASSPHRASE, or run from a terminal to be asked\n"},
      {{{"-psn_0_42"}, at_home}, 1, "", "error: brimlo: `desktop` is not available in this build yet\n"},
      {{{"status"}, {}, no_home}, 1, "", "error: brimlo: HOME is not set; pass --home\n"},
      {{{"--log-level", "=,=", "status"}, at_home}, 2, "", "error: --log-level: "},
      {{{"service", "status"}, at_home}, 1, "not running\n", ""},
      {{{"service", "stop"}, at_home}, 0, "not running\n", ""},
      {{{"unlock"}, at_home}, 1, "",
       "error: brimlo: no background service is running here: start it with `brimlo service start` (a command that "
       "opens the vault itself asks for the recovery words when it needs them)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run.args.front());
    auto got = brimlo(c.run);
    EXPECT_EQ(got.exit_code, c.code);
    EXPECT_EQ(got.out, c.out);
    // Exactly one error line, the last (`desktop` also echoes its log lines).
    size_t at = got.err.find("error: ");
    EXPECT_EQ(c.err.empty(), at == std::string::npos) << got.err;
    if (at != std::string::npos) {
      EXPECT_EQ(got.err.substr(at, c.err.size()), c.err);
      EXPECT_EQ(got.err.find('\n', at), got.err.size() - 1) << got.err;
    }
  }
  // The parser's own refusal: `--home` without its value.
  EXPECT_EQ(brimlo({{"--home"}, at_home}).exit_code, 2);
}

TEST(Entry, FirstLogRecordHidesSecrets) {
  TempDir home;
  const std::string link = "brimlo://pair?c=very-secret-code";
  brimlo({{"--home", home.path().string(), "open-link", link}});
  brimlo({{"--home", home.path().string(), "push", "--s3-secret", "hidden-value", "f"}});
  std::string log = testing::read_file((home.path() / "logs" / "brimlo-cli.log").string());
  EXPECT_NE(log.find(fmt::format("brimlo: start: --home {} open-link [redacted] version={}", home.path().string(),
                                 kVersion)),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("very-secret-code"), std::string::npos);
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_NE(log.find("os=linux arch=x86_64"), std::string::npos);
#endif
  EXPECT_NE(log.find("command failed: brimlo: `open-link` is not available in this build yet ms="), std::string::npos);
}

using Service = testing::UnlockService;

TEST(Entry, PassphraseFromTheEnvironmentOrTheTerminal) {
  {
    Service s;
    auto got = brimlo({{"--home", s.home.path().string(), "unlock"}, {{"BRIMLO_PASSPHRASE", " as it is "}}});
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out, "The background service is unlocked.\n");
    EXPECT_EQ(s.unlock_body(), R"({"passphrase":" as it is ","recovery_words":null})");
  }
  {
    Service s;
    auto got = brimlo({{"--home", s.home.path().string(), "unlock"}});
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.err,
              "error: brimlo: no passphrase: set BRIMLO_PASSPHRASE, or run from a terminal to be asked\n");
    EXPECT_EQ(s.unlock_body(), "none");
  }
  {
    Service s;
    testing::PtyRun run;
    run.program = BRIMLO_BINARY;
    run.args = {"--home", s.home.path().string(), "unlock"};
    run.env = {{"PATH", "/usr/bin:/bin"}, {"BRIMLO_NO_INSTALL", ""}};
    run.wait_for = "Brimlo passphrase for this device: ";
    run.input = "typed on the terminal\n";
    auto got = testing::run_on_pty(run);
    EXPECT_EQ(got.exit_code, 0) << got.out;
    EXPECT_EQ(got.out.find("typed on the terminal"), std::string::npos) << "echoed: " << got.out;
    EXPECT_NE(got.out.find("The background service is unlocked."), std::string::npos) << got.out;
    EXPECT_EQ(s.unlock_body(), R"({"passphrase":"typed on the terminal","recovery_words":null})");
  }
}

}  // namespace
}  // namespace brimlo::cli
