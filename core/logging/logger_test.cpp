#include "core/logging/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "tests/support/scoped_env.h"
#include "tests/support/tempdir.h"

namespace brimlo::logging {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

TEST(Levels, WordsInAnyCase) {
  const std::pair<const char*, std::optional<Level>> cases[] = {
      {"WARNING", Level::Warn}, {" Info ", Level::Info}, {"ALL", Level::Trace}, {"none", Level::Off},
      {"off", Level::Off},      {"error", Level::Error}, {"debug", Level::Debug}, {"", std::nullopt},
      {"   ", std::nullopt},    {"verbose", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(parse_level(word), want) << word;
}

TEST(Filters, DirectivesAndDefaults) {
  struct Case {
    const char* filter;
    const char* target;
    Level want;
  };
  const Case cases[] = {
      {"", "brimlo::sync", Level::Debug},          {"", "hyper::client", Level::Warn},
      {"trace", "brimlo", Level::Trace},           {"trace", "hyper", Level::Warn},
      {"error", "hyper", Level::Error},            {"error", "app", Level::Error},
      {"off", "panic", Level::Off},                {"debug,app=off", "app", Level::Off},
      {"debug,app=off", "brimlo::x", Level::Debug}, {"debug,app=off", "other", Level::Warn},
      {"info,app=debug", "brimlo::x", Level::Info}, {"info,app=debug", "app", Level::Debug},
      {"x=info,x::y=trace", "x::y::z", Level::Trace}, {"x=info,x::y=trace", "x::yz", Level::Info},
      {"x=info,x=debug", "x", Level::Info},        {" , info ,, ", "brimlo", Level::Info},
  };
  for (const Case& c : cases) {
    auto f = Filter::parse(c.filter);
    ASSERT_TRUE(f.ok()) << c.filter;
    EXPECT_EQ(f->level_for(c.target), c.want) << c.filter << " / " << c.target;
  }
  EXPECT_EQ(Filter::parse("info,app=trace")->most_verbose(), Level::Trace);
  EXPECT_EQ(Filter::parse("off")->most_verbose(), Level::Off);
  auto bad = Filter::parse("info,foo=loud");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().full(), "unknown log level `loud` (use error, warn, info, debug or trace)");
}

TEST(Levels, ResolvedFromFlagEnvironmentConfigOrDefault) {
  TempDir dir;
  dir.write("config.json", R"({"log_level": " warn "})");
  {
    ScopedEnv env("BRIMLO_LOG", "   ");
    auto r = resolve_level(std::nullopt, dir.path());
    EXPECT_EQ(r.text, "warn");
    EXPECT_EQ(r.source, LevelSource::Config);
    r = resolve_level(" info ", dir.path());
    EXPECT_EQ(r.text, "info");
    EXPECT_EQ(r.source, LevelSource::Flag);
  }
  {
    ScopedEnv env("BRIMLO_LOG", "trace");
    auto r = resolve_level("  ", dir.path());
    EXPECT_EQ(r.text, "trace");
    EXPECT_EQ(source_name(r.source), "env");
  }
  ScopedEnv env("BRIMLO_LOG", nullptr);
  auto r = resolve_level(std::nullopt, dir.path() / "nowhere");
  EXPECT_EQ(r.text, "debug");
  EXPECT_EQ(source_name(r.source), "default");
  for (const char* doc : {"[1]", R"({"log_level": 3})", R"({"log_level": "  "})", "not json"}) {
    dir.write("config.json", doc);
    EXPECT_EQ(config_level(dir.path()), std::nullopt) << doc;
  }
}

TEST(Lines, TimestampsInUtcMilliseconds) {
  EXPECT_EQ(rfc3339_millis(env::WallTime(-1ms)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(rfc3339_millis(env::WallTime(std::chrono::seconds(1772356502) + 41999us)), "2026-03-01T09:15:02.041Z");
}

TEST(Lines, ExactLayout) {
  env::ManualClock clock;
  env::ScopedClock scope(clock);
  clock.set_wall(env::WallTime(std::chrono::seconds(1772356502) + 41ms));
  std::string folder = "Photos";
  log::Kv fields[] = {log::kv("folder", folder)};
  EXPECT_EQ(format_line("cli", Level::Info, "app", "upload slow", fields),
            fmt::format("2026-03-01T09:15:02.041Z INFO  cli[{}/main] app: upload slow folder=Photos\n", ::getpid()));
  std::string multi = format_line("cli", Level::Error, "brimlo::x", "a\r\nb\rc  ", fields);
  EXPECT_TRUE(multi.ends_with("brimlo::x: a\n    b\n    c folder=Photos\n")) << multi;
}

TEST(Lines, FieldValues) {
  int n = 42;
  std::string hello = "hello world", empty, object = R"({"a": "b c"})", tab_array = "[\"a\tb\"]", escape = "x\x1by";
  std::string pw = "hunter22";
  log::Kv fields[] = {log::kv("n", n),           log::kv("h", hello),         log::kv("e", empty),
                      log::kv("o", object),      log::kv("t", tab_array),     log::kv("esc", escape),
                      log::kv("api_token", pw)};
  std::string line = format_line("cli", Level::Info, "app", "m", fields);
  EXPECT_TRUE(line.ends_with(R"(app: m n=42 h="hello world" e="" o={"a": "b c"} t="[\"a\tb\"]" esc="x\u{1b}y" )"
                             "api_token=[redacted]\n"))
      << line;
}

TEST(Lines, ThreadLabels) {
  EXPECT_EQ(thread_label(), "main");
  std::string named, unnamed;
  std::thread([&] {
    log::set_thread_name("sync worker 2");
    named = thread_label();
  }).join();
  std::thread([&] { unnamed = thread_label(); }).join();
  EXPECT_EQ(named, "sync_worker_2");
  ASSERT_GE(unnamed.size(), 2u);
  EXPECT_EQ(unnamed[0], 't');
  EXPECT_TRUE(std::all_of(unnamed.begin() + 1, unnamed.end(), ::isdigit)) << unnamed;
}

TEST(Summaries, ShrinkReports) {
  auto v = json::parse(R"({"z": [1,2,3,4,5,6,7,8,9], "a": [1,2,3,4,5,6,7,8], "n": null, "f": false, "i": 0,
    "d": 0.0, "s": "", "arr": [], "obj": {}, "keep": "a", "token": "t0k", "nested": {"x": null}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::compact(summarize(*v)),
            R"({"a":[1,2,3,4,5,6,7,8],"keep":"a","nested":{},"token":"[redacted]","z":{"first":[1,2,3,4,5],"len":9}})");
}

TEST(Timers, WholeMillisecondsOnTheClockInForce) {
  env::ManualClock clock;
  env::ScopedClock scope(clock);
  Timer t;
  clock.advance(1500ms + 999us);
  EXPECT_EQ(t.ms(), 1500u);
}

}  // namespace
}  // namespace brimlo::logging
