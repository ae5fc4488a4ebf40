#include "cli/args/parse.h"

#include <gtest/gtest.h>

namespace brimlo::cli::args {
namespace {

// A small tree with the forms the top-level commands do not use.
Command tree() {
  return Command("app")
      .arg(Arg::flag("verbose").everywhere())
      .sub(Command("set")
               .arg(Arg::positional("items").many())
               .arg(Arg::option("tag").append())
               .arg(Arg::option("add").allowing_hyphen())
               .arg(Arg::option("enabled", ValueType::BoolWord))
               .arg(Arg::option("strict", ValueType::TrueFalse))
               .arg(Arg::option("copies", ValueType::U32))
               .arg(Arg::option("offset", ValueType::I64))
               .arg(Arg::option("ratio", ValueType::Decimal))
               .arg(Arg::option("remind").one_of({"on", "off"}))
               .arg(Arg::option("dir", ValueType::Path).default_to("here"))
               .arg(Arg::flag("force").requires_arg("dir"))
               .group("Set")
               .summary("Change things"))
      .as_group()
      .summary("Test tree");
}

Matches ok(const std::vector<std::string>& argv) {
  auto r = parse(tree(), argv);
  if (auto* e = std::get_if<Exit>(&r)) {
    ADD_FAILURE() << e->err;
    return {};
  }
  return std::get<Matches>(std::move(r));
}

std::string refused(const std::vector<std::string>& argv) {
  auto r = parse(tree(), argv);
  if (auto* e = std::get_if<Exit>(&r)) {
    EXPECT_EQ(e->code, 2);
    return e->err.substr(0, e->err.find("\n\nUsage:"));
  }
  ADD_FAILURE() << "accepted";
  return {};
}

Matches set_of(const std::vector<std::string>& rest) {
  std::vector<std::string> argv{"set"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  auto m = ok(argv);
  auto sub = m.take_subcommand();
  return sub ? std::move(*sub->matches) : Matches{};
}

TEST(ArgsParse, ValueForms) {
  EXPECT_EQ(set_of({"--add", "--x"}).maybe<std::string>("add"), "--x");
  EXPECT_EQ(set_of({"--add=x"}).maybe<std::string>("add"), set_of({"--add", "x"}).maybe<std::string>("add"));
  EXPECT_EQ(set_of({"--remind=on"}).maybe<std::string>("remind"), "on");
  EXPECT_EQ(set_of({"--tag", "a", "--tag=b", "--tag", "a"}).all<std::string>("tag"),
            (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(set_of({}).all<std::string>("items").empty());
  EXPECT_EQ(set_of({"x", "y", "z"}).all<std::string>("items"), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(set_of({}).one<std::filesystem::path>("dir").value(), "here");
  EXPECT_EQ(set_of({"--copies", "+7"}).maybe<uint32_t>("copies"), 7u);
  EXPECT_EQ(set_of({"--copies", "4294967295"}).maybe<uint32_t>("copies"), 4294967295u);
  EXPECT_EQ(set_of({"--offset=-3"}).maybe<int64_t>("offset"), -3);
  EXPECT_EQ(set_of({"--ratio", "2.5e1"}).maybe<double>("ratio"), 25.0);
  for (const char* yes : {"YES", "On", "t", "1"}) EXPECT_EQ(set_of({"--enabled", yes}).maybe<bool>("enabled"), true);
  EXPECT_EQ(set_of({"--enabled", "0"}).maybe<bool>("enabled"), false);
  EXPECT_EQ(set_of({"--strict", "false"}).maybe<bool>("strict"), false);
  auto m = ok({"set", "--verbose"});
  EXPECT_TRUE(m.one<bool>("verbose").value());
  EXPECT_FALSE(set_of({}).given("force"));
}

TEST(ArgsParse, RefusedValues) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  const Case cases[] = {
      {{"set", "--enabled", "enable"}, "error: invalid value 'enable' for '--enabled <ENABLED>': value was not a boolean"},
      {{"set", "--enabled", " yes"}, "error: invalid value ' yes' for '--enabled <ENABLED>': value was not a boolean"},
      {{"set", "--enabled="}, "error: invalid value '' for '--enabled <ENABLED>': value was not a boolean"},
      {{"set", "--strict", "True"},
       "error: invalid value 'True' for '--strict <STRICT>'\n  [possible values: true, false]"},
      {{"set", "--copies", "4294967296"},
       "error: invalid value '4294967296' for '--copies <COPIES>': 4294967296 is not in 0..=4294967295"},
      {{"set", "--copies=-1"}, "error: invalid value '-1' for '--copies <COPIES>': -1 is not in 0..=4294967295"},
      {{"set", "--copies", "1e3"}, "error: invalid value '1e3' for '--copies <COPIES>': invalid digit found in string"},
      {{"set", "--copies", " 1"}, "error: invalid value ' 1' for '--copies <COPIES>': invalid digit found in string"},
      {{"set", "--ratio", "x"}, "error: invalid value 'x' for '--ratio <RATIO>': invalid float literal"},
      {{"set", "--remind", "maybe"},
       "error: invalid value 'maybe' for '--remind <REMIND>'\n  [possible values: on, off]"},
      {{"set", "--dir="}, "error: a value is required for '--dir <DIR>' but none was supplied"},
      {{"set", "--tag", "--force"}, "error: a value is required for '--tag <TAG>' but none was supplied"},
      {{"set", "--force"}, "error: the following required arguments were not provided:\n  --dir <DIR>"},
      {{"set", "--verbose", "--verbose"}, "error: the argument '--verbose' cannot be used multiple times"},
      {{"--verbose"}, "error: 'app' requires a subcommand but one was not provided"},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.argv), c.message) << c.argv.back();
}

// Words with texts: both helps name them, only the long one gives each its text;
// parsing and refusals treat them as plain words.
TEST(ArgsParse, DescribedWordsShowTheirTextsInTheLongHelp) {
  Command pick = Command("pick").arg(
      Arg::option("side").one_of_described({{"near", "The close one"}, {"far", "The distant one"}}).default_to("near"));
  auto text = [&](const char* flag) { return std::get<Exit>(parse(pick, {flag})).out; };
  EXPECT_EQ(text("-h"),
            "Usage: pick [OPTIONS]\n\nOptions:\n"
            "      --side <SIDE>  [default: near] [possible values: near, far]\n"
            "  -h, --help         Print help (see more with '--help')\n");
  EXPECT_EQ(text("--help"),
            "Usage: pick [OPTIONS]\n\nOptions:\n"
            "      --side <SIDE>  [default: near]\n"
            "                     Possible values:\n"
            "                     - near: The close one\n"
            "                     - far: The distant one\n"
            "  -h, --help         Print help (see a summary with '-h')\n");
  auto far = parse(pick, {"--side=far"});
  EXPECT_EQ(std::get<Matches>(far).maybe<std::string>("side"), "far");
  EXPECT_TRUE(std::get<Exit>(parse(pick, {"--side", "Far"}))
                  .err.starts_with("error: invalid value 'Far' for '--side <SIDE>'\n  [possible values: near, far]\n"));
}

TEST(ArgsParse, TakingAsAnotherTypeEndsTheProcess) {
  auto m = set_of({"--copies", "3"});
  EXPECT_DEATH((void)m.maybe<uint64_t>("copies"), "Mismatch between definition and access of `copies`");
}

}  // namespace
}  // namespace brimlo::cli::args
