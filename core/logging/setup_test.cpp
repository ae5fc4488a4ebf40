#include "core/logging/setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/logging/redact.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"

namespace brimlo::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_tests();
    redact::clear_for_tests();
  }
  void TearDown() override { reset_for_tests(); }
  Options options(std::string name = "cli") {
    Options o;
    o.home = dir.path() / "device";
    o.name = std::move(name);
    return o;
  }
  fs::path log_file(std::string_view name = "cli") { return dir.path() / "device" / "logs" / fmt::format("brimlo-{}.log", name); }

  TempDir dir;
  ScopedEnv no_level{"BRIMLO_LOG", nullptr};
};

TEST_F(Setup, ACommandLogsToItsComponentFile) {
  ASSERT_TRUE(init(options()).ok());
  log::info("brimlo::test", {log::kv("folder", "Photos")}, "hello {}", 1);
  log::trace("brimlo::test", "below the default level");
  log::info("hyper::client", "a foreign target at info");
  EXPECT_EQ(read_file(log_file()), "");  // info waits for a flush
  flush();
  std::string text = read_file(log_file());
  EXPECT_NE(text.find(fmt::format(" INFO  cli[{}/main] brimlo::test: hello 1 folder=Photos\n", ::getpid())),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("below"), std::string::npos);
  EXPECT_EQ(text.find("foreign"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(log_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  log::warn("brimlo::test", "at once");
  EXPECT_NE(read_file(log_file()).find("at once"), std::string::npos);
}

TEST_F(Setup, LevelsFromFlagEnvironmentAndRunTime) {
  Options o = options();
  o.level = "loud";
  Status st = init(o);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().full(), "unknown log level `loud` (use error, warn, info, debug or trace)");
  EXPECT_EQ(level(), std::nullopt);
  EXPECT_TRUE(set_level("info", LevelSource::Config).ok());  // before set-up: nothing happens
  EXPECT_EQ(level(), std::nullopt);

  ScopedEnv env("BRIMLO_LOG", "loud");
  ASSERT_TRUE(init(options()).ok());
  EXPECT_EQ(level()->text, "loud");
  EXPECT_EQ(level()->source, LevelSource::Env);
  EXPECT_EQ(log::max_level(), Level::Debug);  // the filter of "debug" is in force

  EXPECT_FALSE(set_level("nope", LevelSource::Config).ok());
  EXPECT_EQ(level()->text, "loud");
  ASSERT_TRUE(set_level("warn", LevelSource::Config).ok());
  EXPECT_EQ(level()->text, "warn");
  EXPECT_EQ(level()->source, LevelSource::Config);
  EXPECT_FALSE(log::enabled(Level::Info, "brimlo::x"));
  EXPECT_TRUE(log::enabled(Level::Warn, "brimlo::x"));
}

TEST_F(Setup, SecretsFromTheEnvironmentNeverReachTheLog) {
  ScopedEnv pass("BRIMLO_PASSPHRASE", "tr0ub4dor&3 horse");
  ScopedEnv shortpw("RESTIC_PASSWORD", "short77");
  ASSERT_TRUE(init(options()).ok());
  log::warn("brimlo::test", "typed {} and {}", "tr0ub4dor&3 horse", "short77");
  std::string text = read_file(log_file());
  EXPECT_NE(text.find("typed [redacted] and short77"), std::string::npos) << text;
}

TEST_F(Setup, EchoesToStandardErrorWhenAsked) {
  fs::path captured = dir.path() / "stderr";
  int saved = ::dup(STDERR_FILENO);
  int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDERR_FILENO);
  Options o = options("desktop-app");
  o.echo = Level::Info;
  Status st = init(o);
  log::info("brimlo::test", "shown");
  log::debug("brimlo::test", "not shown");
  ::dup2(saved, STDERR_FILENO);
  ::close(fd);
  ::close(saved);
  ASSERT_TRUE(st.ok());
  std::string err = read_file(captured);
  EXPECT_NE(err.find("desktop-app["), std::string::npos) << err;
  EXPECT_NE(err.find("brimlo::test: shown\n"), std::string::npos);
  EXPECT_EQ(err.find("not shown"), std::string::npos);
}

int flush_threads() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    n += comm == "log-flush";
  }
  return n;
}

TEST_F(Setup, SecondInitReplacesTheSinkButNotTheThread) {
  ASSERT_TRUE(init(options()).ok());
  log::info("brimlo::test", "first sink");
  Options o = options("tray");
  ASSERT_TRUE(init(o).ok());
  EXPECT_NE(read_file(log_file()).find("first sink"), std::string::npos);  // flushed on the way out
  log::warn("brimlo::test", "second sink");
  EXPECT_NE(read_file(log_file("tray")).find("tray["), std::string::npos);
  EXPECT_EQ(flush_threads(), 1);
}

TEST_F(Setup, TheFlushThreadWritesEverySecond) {
  static auto* clock = new env::ManualClock();  // outlives the thread's last look at it
  env::ScopedClock scope(*clock);
  ASSERT_TRUE(init(options()).ok());
  clock->await_sleeper();
  log::info("brimlo::test", "quiet line");
  EXPECT_EQ(read_file(log_file()), "");
  clock->advance(1s);
  clock->await_sleeper();  // the thread flushed and sleeps again
  EXPECT_NE(read_file(log_file()).find("quiet line"), std::string::npos);
}

TEST_F(Setup, ManyThreadsLogAtOnce) {
  ASSERT_TRUE(init(options()).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        log::info("brimlo::test", {log::kv("i", i)}, "thread {}", t);
        if (i % 50 == 0) flush();
      }
    });
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(set_level(i % 2 ? "info" : "debug", LevelSource::Config).ok());
  });
  for (auto& t : threads) t.join();
  flush();
  std::string text = read_file(log_file());
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("brimlo::test: thread ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1600u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1600);
}

TEST_F(Setup, PanicsAreRecordedWithTheirThreadAndBacktrace) {
  ASSERT_TRUE(init(options()).ok());
  std::thread([] {
    log::set_thread_name("worker");
    record_panic("boom", "engine.cpp:12");
  }).join();
  std::string text = read_file(log_file());
  auto at = text.find(" ERROR cli[");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("/worker] panic: thread worker panicked at engine.cpp:12: boom\n    backtrace:\n    "),
            std::string::npos)
      << text;
}

TEST_F(Setup, UncaughtExceptionsGoThroughTheHook) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this test's directory
  struct Case {
    void (*thrower)();
    const char* message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("disk on fire"); }, "thread worker panicked at <unknown>: disk on fire"},
      {[] { throw 42; }, "thread worker panicked at <unknown>: (non-text panic)"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          if (!init(options()).ok()) std::abort();
          std::thread([&] {
            log::set_thread_name("worker");
            c.thrower();
          }).join();
        },
        "");
    std::string text = read_file(log_file());
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace brimlo::logging
