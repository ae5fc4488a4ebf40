#include "cli/commands/root.h"

#include <gtest/gtest.h>

#include "cli/commands/entry.h"
#include "cli/version.h"
#include "tests/support/command_lines.h"
#include "tests/support/scoped_env.h"
#include "tests/support/testdata.h"

namespace brimlo::cli {
namespace {

using testing::accepted;
using testing::Argv;
using testing::refusal;
using testing::stopped;

// A wrong variant throws, which fails the test.
template <typename V>
const V& as(const Cli& c) {
  return std::get<V>(c.command.v);
}

TEST(CliRoot, TagsFollowTheCommandTable) {
  const auto& names = top_level_names();
  ASSERT_EQ(names.size(), 56u);
  ASSERT_EQ(std::variant_size_v<decltype(Cmd::v)>, 56u);
  EXPECT_EQ(names[0], "init");
  EXPECT_EQ(names[15], "status");
  EXPECT_EQ(names[22], "ledger");
  EXPECT_EQ(names[25], "desktop");
  EXPECT_EQ(names[39], "open-link");
  EXPECT_EQ(names[55], "advice");
  // Every declared command converts into the variant at its name's position.
  std::vector<Argv> lines = {{"init"},           {"unlock"},          {"join", "--storage-path", "/s"},
                             {"push", "f"},      {"pull", "f"},       {"sync"},
                             {"status"},         {"changes", "f"},    {"help-now"},
                             {"fetch-plan", "f", "p"}, {"fsck"},      {"repair"},
                             {"dupes", "f"},     {"log", "path"},     {"desktop"},
                             {"service", "stop"}, {"tray"},           {"install"},
                             {"uninstall"},      {"activity"},        {"transfers"},
                             {"replica", "token"}, {"update"},        {"config"},
                             {"verify-release", "a"}, {"paths", "fetch", "/a"}, {"open-placeholder", "/p"},
                             {"open-link", "brimlo://x"}, {"reset"},
                             {"storage", "list"}, {"disk", "eject", "d"},
                             {"folder", "list"},  {"share", "members", "f"}};
  for (const auto& argv : lines) {
    Cli c = accepted(argv);
    EXPECT_EQ(names[c.command.tag()], argv[0]);
  }
}

TEST(CliRoot, AcceptedLinesGiveTheirRecords) {
  testing::ScopedEnv no_home("BRIMLO_HOME", nullptr);
  const std::string& init_name = commands::default_name(commands::NameCell::Init);
  testing::expect_records({
      {{"init"}, [&](const Cli& c) { EXPECT_EQ(as<Cmd::Init>(c).name, init_name); }},
      {{"init", "--name", "laptop"}, [](const Cli& c) { EXPECT_EQ(as<Cmd::Init>(c).name, "laptop"); }},
      {{"init", "--name="}, [](const Cli& c) { EXPECT_EQ(as<Cmd::Init>(c).name, ""); }},
      {{"unlock"},
       [](const Cli& c) {
         EXPECT_FALSE(as<Cmd::Unlock>(c).with_recovery_key);
         EXPECT_FALSE(as<Cmd::Unlock>(c).recovery_file);
       }},
      {{"unlock", "--recovery-file", "w.txt", "--with-recovery-key"},
       [](const Cli& c) {
         EXPECT_TRUE(as<Cmd::Unlock>(c).with_recovery_key);
         EXPECT_EQ(as<Cmd::Unlock>(c).recovery_file, Path("w.txt"));
       }},
      {{"join", "--storage-path", "/mnt/s"},
       [](const Cli& c) {
         const auto& j = as<Cmd::Join>(c);
         EXPECT_EQ(j.storage_path, Path("/mnt/s"));
         EXPECT_EQ(j.storage_name, "primary");
         EXPECT_EQ(j.s3_region, "us-east-1");
         EXPECT_EQ(j.s3_prefix, "");
         EXPECT_FALSE(j.s3_insecure_http || j.recovery_words);
         EXPECT_FALSE(j.key_file || j.s3_bucket || j.s3_endpoint || j.s3_access_key_id || j.s3_secret_file);
       }},
      {{"join", "--s3-bucket", "b", "--s3-endpoint", "https://e"},
       [](const Cli& c) {
         EXPECT_EQ(as<Cmd::Join>(c).s3_bucket, "b");
         EXPECT_FALSE(as<Cmd::Join>(c).storage_path);
       }},
      {{"join", "--storage-path", "/s", "--s3-endpoint", "e", "--s3-prefix", ""},
       [](const Cli& c) { EXPECT_EQ(as<Cmd::Join>(c).s3_endpoint, "e"); }},
      {{"join", "--storage-path", "/s", "--s3-bucket", "b", "--s3-endpoint", "e"},
       [](const Cli& c) {
         EXPECT_TRUE(as<Cmd::Join>(c).storage_path);
         EXPECT_TRUE(as<Cmd::Join>(c).s3_bucket);
       }},
      {{"sync"}, [](const Cli& c) { EXPECT_FALSE(as<Cmd::Sync>(c).folder); }},
      {{"push", "photos", "--json"},
       [](const Cli& c) {
         EXPECT_EQ(as<Cmd::Push>(c).folder, "photos");
         EXPECT_TRUE(c.json);
       }},
      {{"changes", "photos"},
       [](const Cli& c) {
         const auto& r = as<Cmd::Changes>(c);
         EXPECT_EQ(r.folder, "photos");
         EXPECT_FALSE(r.path || r.device || r.user || r.since);
         EXPECT_EQ(r.limit, 100u);
       }},
      {{"changes", "photos", "docs", "--since", "7d", "--device", "laptop", "--limit", "0"},
       [](const Cli& c) {
         const auto& r = as<Cmd::Changes>(c);
         EXPECT_EQ(r.path, "docs");
         EXPECT_EQ(r.since, "7d");
         EXPECT_EQ(r.device, "laptop");
         EXPECT_EQ(r.limit, 0u);
       }},
      {{"changes", "photos", "--since", "yesterday"}, [](const Cli& c) { EXPECT_EQ(as<Cmd::Changes>(c).since, "yesterday"); }},
      {{"fetch-plan", "photos", "a", "b/c", "d"},
       [](const Cli& c) { EXPECT_EQ(as<Cmd::FetchPlan>(c).paths, (std::vector<Text>{"a", "b/c", "d"})); }},
      {{"fsck", "--repair"},
       [](const Cli& c) {
         EXPECT_TRUE(as<Cmd::Fsck>(c).fix);
         EXPECT_FALSE(as<Cmd::Fsck>(c).verify);
       }},
      {{"repair", "--max-mib", "0", "--max-blocks", "18446744073709551615"},
       [](const Cli& c) {
         EXPECT_EQ(as<Cmd::Repair>(c).max_mib, 0u);
         EXPECT_EQ(as<Cmd::Repair>(c).max_blocks, 18446744073709551615u);
         EXPECT_FALSE(as<Cmd::Repair>(c).dry_run);
       }},
      {{"repair"}, [](const Cli& c) { EXPECT_FALSE(as<Cmd::Repair>(c).max_mib || as<Cmd::Repair>(c).max_blocks); }},
      {{"log", "tail"},
       [](const Cli& c) {
         const auto& t = std::get<LogCmd::Tail>(as<Cmd::Log>(c).command.v);
         EXPECT_EQ(t.component, "service");
         EXPECT_EQ(t.lines, 50u);
         EXPECT_FALSE(t.follow);
       }},
      {{"log", "tail", "-fn", "200"},
       [](const Cli& c) {
         const auto& t = std::get<LogCmd::Tail>(as<Cmd::Log>(c).command.v);
         EXPECT_EQ(t.lines, 200u);
         EXPECT_TRUE(t.follow);
       }},
      {{"log", "bundle"}, [](const Cli& c) { EXPECT_FALSE(std::get<LogCmd::Bundle>(as<Cmd::Log>(c).command.v).output); }},
      {{"log", "bundle", "-o", "../x.tar.zst"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<LogCmd::Bundle>(as<Cmd::Log>(c).command.v).output, Path("../x.tar.zst"));
       }},
      {{"desktop", "--port", "65535", "--interval", "0", "--no-open"},
       [](const Cli& c) {
         EXPECT_EQ(as<Cmd::Desktop>(c).port, 65535);
         EXPECT_EQ(as<Cmd::Desktop>(c).interval, 0u);
         EXPECT_TRUE(as<Cmd::Desktop>(c).no_open);
       }},
      {{"service", "run"},
       [](const Cli& c) {
         const auto& r = std::get<ServiceCmd::Run>(as<Cmd::Service>(c).command.v);
         EXPECT_EQ(r.port, 0);
         EXPECT_EQ(r.interval, 300u);
       }},
      {{"service", "install"},
       [](const Cli& c) { EXPECT_EQ(std::get<ServiceCmd::Install>(as<Cmd::Service>(c).command.v).interval, 300u); }},
      {{"install", "--interval", "60"}, [](const Cli& c) { EXPECT_EQ(as<Cmd::Install>(c).interval, 60u); }},
      {{"tray", "--open"},
       [](const Cli& c) {
         EXPECT_TRUE(as<Cmd::Tray>(c).open);
         EXPECT_EQ(as<Cmd::Tray>(c).interval, 300u);
       }},
      {{"activity", "--watch"}, [](const Cli& c) { EXPECT_TRUE(as<Cmd::Activity>(c).watch); }},
      {{"replica", "init", "--token", "", "--source", "/s", "--target", "/t"},
       [](const Cli& c) {
         const auto& r = std::get<ReplicaCmd::Init>(as<Cmd::Replica>(c).command.v);
         EXPECT_EQ(r.name, commands::default_name(commands::NameCell::ReplicaInit));
         EXPECT_EQ(r.token, "");
         EXPECT_EQ(r.target, Path("/t"));
       }},
      {{"replica", "run", "--once", "--interval", "0"},
       [](const Cli& c) {
         const auto& r = std::get<ReplicaCmd::Run>(as<Cmd::Replica>(c).command.v);
         EXPECT_TRUE(r.once);
         EXPECT_EQ(r.interval, 0u);
       }},
      {{"update", "--check", "--daily"}, [](const Cli& c) { EXPECT_TRUE(as<Cmd::Update>(c).daily); }},
      {{"config", "auto-update", "off"},
       [](const Cli& c) {
         EXPECT_EQ(as<Cmd::Config>(c).key, "auto-update");
         EXPECT_EQ(as<Cmd::Config>(c).value, "off");
       }},
      {{"verify-release", "--github", "--sums", "S", "a.tar.gz"},
       [](const Cli& c) {
         const auto& r = as<Cmd::VerifyRelease>(c);
         EXPECT_EQ(r.file, Path("a.tar.gz"));
         EXPECT_EQ(r.sums, Path("S"));
         EXPECT_FALSE(r.sig);
         EXPECT_TRUE(r.github);
       }},
      {{"paths", "free", "/a", "--notify"},
       [](const Cli& c) {
         EXPECT_TRUE(as<Cmd::Paths>(c).notify);
         EXPECT_EQ(as<Cmd::Paths>(c).action, "free");
       }},
      {{"paths", "fetch", "/a", "/b", "--", "-c"},
       [](const Cli& c) { EXPECT_EQ(as<Cmd::Paths>(c).paths, (std::vector<Path>{"/a", "/b", "-c"})); }},
      {{"open-link", "not even a link"}, [](const Cli& c) { EXPECT_EQ(as<Cmd::OpenLink>(c).uri, "not even a link"); }},
      {{"reset"}, [](const Cli& c) { EXPECT_FALSE(as<Cmd::Reset>(c).yes); }},
      {{"--json", "--log-level", "trace", "status", "--home", "/h"},
       [](const Cli& c) {
         EXPECT_TRUE(c.json);
         EXPECT_EQ(c.log_level, "trace");
         EXPECT_EQ(c.home, Path("/h"));
         EXPECT_EQ(c.command.tag(), 15u);
       }},
  });
}

TEST(CliRoot, RefusedLinesGiveTheirTextsAndStatusTwo) {
  testing::expect_refusals({
      {{"--json"}, refusal("'brimlo' requires a subcommand but one was not provided", "brimlo [OPTIONS] <COMMAND>")},
      {{"org"}, refusal("unrecognized subcommand 'org'", "brimlo [OPTIONS] <COMMAND>")},
      {{"unlock", "--recovery-file", "w"},
       refusal("the following required arguments were not provided:\n  --with-recovery-key", "brimlo unlock [OPTIONS]")},
      {{"join"},
       refusal("the following required arguments were not provided:\n  --storage-path <STORAGE_PATH>",
               "brimlo join [OPTIONS]")},
      {{"join", "--s3-bucket", "b"},
       refusal("the following required arguments were not provided:\n  --s3-endpoint <S3_ENDPOINT>",
               "brimlo join [OPTIONS]")},
      {{"join", "--storage-path", "/s", "--s3-insecure-http"},
       refusal("the following required arguments were not provided:\n  --s3-endpoint <S3_ENDPOINT>",
               "brimlo join [OPTIONS]")},
      {{"join", "--storage-path", ""},
       refusal("a value is required for '--storage-path <STORAGE_PATH>' but none was supplied", "brimlo join [OPTIONS]")},
      {{"init", "--name", "a", "--name", "a"},
       refusal("the argument '--name <NAME>' cannot be used multiple times", "brimlo init [OPTIONS]")},
      {{"init", "--name"}, refusal("a value is required for '--name <NAME>' but none was supplied", "brimlo init [OPTIONS]")},
      {{"unlock", "--with-recovery-key=yes"},
       refusal("unexpected value 'yes' for '--with-recovery-key' found; no more were expected", "brimlo unlock [OPTIONS]")},
      {{"init", "extra"}, refusal("unexpected argument 'extra' found", "brimlo init [OPTIONS]")},
      {{"init", "--bogus"}, refusal("unexpected argument '--bogus' found", "brimlo init [OPTIONS]")},
      {{"push"},
       refusal("the following required arguments were not provided:\n  <FOLDER>", "brimlo push [OPTIONS] <FOLDER>")},
      {{"push", "a", "b"}, refusal("unexpected argument 'b' found", "brimlo push [OPTIONS] <FOLDER>")},
      {{"status", "photos"}, refusal("unexpected argument 'photos' found", "brimlo status [OPTIONS]")},
      {{"changes", "p", "--limit", "-1"},
       refusal("a value is required for '--limit <LIMIT>' but none was supplied",
               "brimlo changes [OPTIONS] <FOLDER> [PATH]")},
      {{"changes", "p", "--limit=2.5"},
       refusal("invalid value '2.5' for '--limit <LIMIT>': invalid digit found in string",
               "brimlo changes [OPTIONS] <FOLDER> [PATH]")},
      {{"fetch-plan", "photos"},
       refusal("the following required arguments were not provided:\n  <PATHS>...",
               "brimlo fetch-plan [OPTIONS] <FOLDER> <PATHS>...")},
      {{"repair", "--max-mib", "18446744073709551616"},
       refusal("invalid value '18446744073709551616' for '--max-mib <MAX_MIB>': number too large to fit in target type",
               "brimlo repair [OPTIONS]")},
      {{"log", "tail", "-n", "1", "--lines", "2"},
       refusal("the argument '--lines <LINES>' cannot be used multiple times", "brimlo log tail [OPTIONS]")},
      {{"log", "rotate"}, refusal("unrecognized subcommand 'rotate'", "brimlo log [OPTIONS] <COMMAND>")},
      {{"desktop", "--port", "65536"},
       refusal("invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535", "brimlo desktop [OPTIONS]")},
      {{"service", "--json"},
       refusal("'brimlo service' requires a subcommand but one was not provided", "brimlo service [OPTIONS] <COMMAND>")},
      {{"service", "install", "--port", "1"}, refusal("unexpected argument '--port' found", "brimlo service install [OPTIONS]")},
      {{"activity", "--open"}, refusal("unexpected argument '--open' found", "brimlo activity [OPTIONS]")},
      {{"replica", "init", "--source", "/s"},
       refusal("the following required arguments were not provided:\n  --token <TOKEN>\n  --target <TARGET>",
               "brimlo replica init [OPTIONS] --token <TOKEN> --source <SOURCE> --target <TARGET>")},
      {{"update", "--daily", "--stable"},
       refusal("the argument '--stable' cannot be used with '--daily'", "brimlo update [OPTIONS]")},
      {{"update", "--stable", "--daily"},
       refusal("the argument '--daily' cannot be used with '--stable'", "brimlo update [OPTIONS]")},
      {{"config", "auto-update", "off", "now"},
       refusal("unexpected argument 'now' found", "brimlo config [OPTIONS] [KEY] [VALUE]")},
      {{"paths", "Fetch", "/a"},
       refusal("invalid value 'Fetch' for '<ACTION>'\n  [possible values: fetch, free]",
               "brimlo paths [OPTIONS] <ACTION> <PATHS>...")},
      {{"paths", "fetch"},
       refusal("the following required arguments were not provided:\n  <PATHS>...",
               "brimlo paths [OPTIONS] <ACTION> <PATHS>...")},
      {{"paths", "fetch", "-x"}, refusal("unexpected argument '-x' found", "brimlo paths [OPTIONS] <ACTION> <PATHS>...")},
      {{"open-placeholder", "--notify", "/p"},
       refusal("unexpected argument '--notify' found", "brimlo open-placeholder [OPTIONS] <PATH>")},
      {{"push", "\xff"}, refusal("invalid UTF-8 was detected", "brimlo push [OPTIONS] <FOLDER>")},
  });
}

TEST(CliRoot, HomeComesFromTheEnvironmentUnlessGiven) {
  testing::ScopedEnv home("BRIMLO_HOME", "/from/env");
  EXPECT_EQ(accepted({"status"}).home, Path("/from/env"));
  EXPECT_EQ(accepted({"status", "--home", "/given"}).home, Path("/given"));
  testing::ScopedEnv none("BRIMLO_HOME", nullptr);
  EXPECT_FALSE(accepted({"status"}).home);
}

TEST(CliRoot, VersionAndHelp) {
  auto version = stopped({"--json", "--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, fmt::format("brimlo {}\n", kVersion));
  EXPECT_EQ(stopped({"-V"}).out, version.out);

  auto root = stopped({"--help"});
  EXPECT_EQ(root.code, 0);
  EXPECT_TRUE(root.out.starts_with("End-to-end encrypted sync with your own storage (alpha)\n\n"
                                   "Usage: brimlo [OPTIONS] <COMMAND>\n\nCommands:\n  init  "));
  EXPECT_NE(root.out.find("\n  reset             Alpha: forget"), std::string::npos);
  EXPECT_EQ(root.out.find("open-link"), std::string::npos);
  EXPECT_NE(root.out.find("\n  -V, --version            Print version\n"), std::string::npos);

  // The hidden command and the second long name of `--fix`.
  EXPECT_EQ(stopped({"open-link", "--help"}).out.substr(0, 40), "Open a brimlo:// invitation link in the ");
  auto fsck = stopped({"fsck", "-h"}).out;
  EXPECT_NE(fsck.find("      --fix                Repair what was found right away"), std::string::npos);
  EXPECT_EQ(fsck.find("--repair"), std::string::npos);

  auto run = stopped({"help", "service", "run"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out,
            "Run in the foreground (used by the launch agent, systemd and the menu-bar app)\n\n"
            "Usage: brimlo service run [OPTIONS]\n\n"
            "Options:\n"
            "      --port <PORT>          [default: 0]\n"
            "      --interval <INTERVAL>  [default: 300]\n"
            "      --home <HOME>          Device directory holding keys, ledger and state\n"
            "      --json                 Machine-readable output\n"
            "      --log-level <LEVEL>    Detail of the local debug log: error, warn, info, debug (default) or trace, "
            "or a filter such as `debug,brimlo_core::p2p=trace`. Overrides BRIMLO_LOG and `log_level` in config.json\n"
            "  -h, --help                 Print help\n");
  EXPECT_EQ(stopped({"service", "run", "--help"}).out, run.out);

  // A group given alone prints its help on standard error and ends with status 2.
  for (const char* group : {"service", "replica", "log"}) {
    auto alone = stopped({group});
    EXPECT_EQ(alone.code, 2);
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.err, stopped({group, "--help"}).out);
  }
  auto service = stopped({"service", "-h"}).out;
  EXPECT_NE(service.find("Commands:\n  run        Run in the foreground"), std::string::npos);
  auto order = {"run ", "install ", "uninstall ", "remember ", "forget ", "status ", "stop ", "help "};
  size_t at = 0;
  for (const char* name : order) {
    size_t found = service.find(std::string("\n  ") + name, at);
    EXPECT_NE(found, std::string::npos) << name;
    at = found;
  }
}

TEST(CliRoot, ConversionFailuresAreRefusals) {
  auto grammar = Cli::grammar();
  args::Matches none;
  EXPECT_EQ(Cmd::from_matches(none).error().message(), "a subcommand is required but one was not provided");
  args::Matches bogus;
  bogus.sub = args::SubMatch{"bogus", std::make_unique<args::Matches>()};
  EXPECT_EQ(Cmd::from_matches(bogus).error().message(), "the subcommand 'bogus' wasn't recognized");
  args::Matches push;
  push.sub = args::SubMatch{"push", std::make_unique<args::Matches>()};
  EXPECT_EQ(Cmd::from_matches(push).error().message(), "the following required argument was not provided: folder");
  args::Matches service;
  service.sub = args::SubMatch{"service", std::make_unique<args::Matches>()};
  service.sub->matches->sub = args::SubMatch{"restart", std::make_unique<args::Matches>()};
  EXPECT_EQ(Cmd::from_matches(service).error().message(), "the subcommand 'restart' wasn't recognized");
}

// One run of the program itself: refusals and help reach the right stream and status.
TEST(CliRoot, ProgramEndsAsTheParserSays) {
  std::string bin = BRIMLO_BINARY;
  EXPECT_EQ(testing::run_capture(bin + " --version"), fmt::format("brimlo {}\n", kVersion));
  EXPECT_EQ(testing::run_capture(bin + " desktop --port 65536 2>&1; echo status=$?"),
            refusal("invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535", "brimlo desktop [OPTIONS]") +
                "status=2\n");
}

}  // namespace
}  // namespace brimlo::cli
