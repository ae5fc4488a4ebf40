#include "cli/startup.h"

#include <gtest/gtest.h>

#include "cli/home.h"
#include "tests/support/command_lines.h"
#include "tests/support/scoped_env.h"

namespace brimlo::cli::startup {
namespace {

using testing::accepted;
using testing::Argv;

TEST(Startup, ProgramArgsDropSerialNumbersAndDefaultToDesktop) {
  struct Case {
    std::vector<const char*> argv;
    Argv want;
  };
  std::vector<Case> cases = {
      {{"brimlo"}, {"desktop"}},
      {{"brimlo", "-psn_0_12345"}, {"desktop"}},
      {{"brimlo", "status", "-psn_", "-psn"}, {"status", "-psn"}},
      {{"brimlo", "--json", "-psn_9_9", "status"}, {"--json", "status"}},
  };
  for (auto& c : cases) {
    auto got = program_args(static_cast<int>(c.argv.size()), const_cast<char**>(c.argv.data()));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  std::vector<const char*> bad = {"brimlo", "status", "\xff"};
  auto refused = program_args(3, const_cast<char**>(bad.data()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), "argument 2 is not valid UTF-8 text");
}

TEST(Startup, PrescanTakesOnlyLeadingGlobalOptions) {
  struct Case {
    Argv args;
    bool version;
    std::optional<std::string> home;
  };
  std::vector<Case> cases = {
      {{"--version"}, true, std::nullopt},
      {{"-V"}, true, std::nullopt},
      {{"--home", "/h", "--json", "--version"}, true, "/h"},
      {{"--home=/a", "--home", "/b", "-V"}, true, "/b"},
      {{"--home=", "--version"}, true, ""},
      {{"status", "--version"}, false, std::nullopt},
      {{"--json", "--log-level", "x", "--version"}, false, std::nullopt},
      {{"--home"}, false, std::nullopt},
      {{"--home", "--version"}, false, "--version"},
  };
  for (const auto& c : cases) {
    Prescan p = prescan(c.args);
    EXPECT_EQ(p.version, c.version) << c.args.front();
    EXPECT_EQ(p.home, c.home) << c.args.front();
  }
}

TEST(Startup, LoggedCommandLineHidesSecrets) {
  struct Case {
    Argv args;
    std::string want;
  };
  std::vector<Case> cases = {
      {{"join", "--s3-secret-file", "/s", "--key-file", "/k", "--s3-access-key-id", "AKIA"},
       "join --s3-secret-file [redacted] --key-file /k --s3-access-key-id AKIA"},
      {{"x", "--pair-code", "abc", "--PIN=1234", "--name=n"}, "x --pair-code [redacted] --PIN=[redacted] --name=n"},
      {{"x", "--recovery-kit", "k", "-k", "v", "--"}, "x --recovery-kit [redacted] -k v --"},
      {{"x", "--token"}, "x --token"},
  };
  for (const auto& c : cases) EXPECT_EQ(loggable_args(c.args), c.want);
  EXPECT_EQ(loggable_args({"open-link", "brimlo://pair?c=x"}, {"brimlo://pair?c=x"}), "open-link [redacted]");

  for (const char* secret : {"--passphrase-file", "--words", "--code", "Secret", "--vault-key"})
    EXPECT_TRUE(is_secret_option(secret)) << secret;
  for (const char* plain : {"--s3-access-key-id", "--key-file", "--name", "--json"})
    EXPECT_FALSE(is_secret_option(plain)) << plain;
}

TEST(Startup, PositionalSecretsOfTheirCommands) {
  EXPECT_EQ(positional_secrets(accepted({"open-link", "brimlo://x"}).command), Argv{"brimlo://x"});
  EXPECT_EQ(positional_secrets(accepted({"replica", "init", "--name", "r", "--token", "tok", "--source", "/s", "--target", "/t"}).command).size(), 1u);
  EXPECT_TRUE(positional_secrets(accepted({"status"}).command).empty());
}

TEST(Startup, KindOfProcess) {
  struct Case {
    Argv args;
    std::string component;
    bool echo;
  };
  std::vector<Case> cases = {{{"service", "run"}, "service", true},
                             {{"desktop"}, "desktop-app", true},
                             {{"tray"}, "tray", false},
                             {{"service", "status"}, "cli", false},
                             {{"status"}, "cli", false}};
  for (const auto& c : cases) {
    Kind k = process_kind(accepted(c.args).command);
    EXPECT_EQ(k.component, c.component);
    EXPECT_EQ(k.echo.has_value(), c.echo);
    if (k.echo) {
      EXPECT_EQ(*k.echo, logging::Level::Info);
    }
  }
}

TEST(Startup, AutomaticInstallOnlyWhenEverythingAllows) {
  const InstallFacts all{.stdout_terminal = true, .vault_present = true};
  const Cmd status = accepted({"status"}).command;
  EXPECT_TRUE(should_install(status, all));
  EXPECT_TRUE(should_install(accepted({"service", "install"}).command, all));
  for (Argv line : {Argv{"uninstall"}, Argv{"reset"}, Argv{"service", "run"}, Argv{"service", "uninstall"}})
    EXPECT_FALSE(should_install(accepted(line).command, all)) << line.back();
  std::vector<void (*)(InstallFacts&)> spoil = {
      [](InstallFacts& f) { f.home_given = true; },       [](InstallFacts& f) { f.no_install_env = true; },
      [](InstallFacts& f) { f.stdout_terminal = false; }, [](InstallFacts& f) { f.vault_present = false; },
      [](InstallFacts& f) { f.opted_out = true; },        [](InstallFacts& f) { f.agent_installed = true; }};
  for (auto s : spoil) {
    InstallFacts f = all;
    s(f);
    EXPECT_FALSE(should_install(status, f));
  }
}

TEST(Home, OptionThenDataDirectory) {
  testing::ScopedEnv home("HOME", "/u");
  testing::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(*cli::home(std::filesystem::path("/given")), "/given");
#ifdef __APPLE__
  EXPECT_EQ(*cli::home(std::nullopt), "/u/Library/Application Support/Brimlo");
#else
  EXPECT_EQ(*cli::home(std::nullopt), "/u/.local/share/brimlo");
  {
    testing::ScopedEnv data("XDG_DATA_HOME", "/d");
    EXPECT_EQ(*cli::home(std::nullopt), "/d/brimlo");
  }
  {
    testing::ScopedEnv relative("XDG_DATA_HOME", "rel");
    EXPECT_EQ(*cli::home(std::nullopt), "/u/.local/share/brimlo");
  }
#endif
  testing::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(cli::home(std::nullopt).error().full(), "HOME is not set; pass --home");
}

}  // namespace
}  // namespace brimlo::cli::startup
