#include "core/engine/home_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/log_capture.h"
#include "tests/support/other_lock.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

TEST(HomeGeneration, ReadsOnlyAPlainNumber) {
  struct Case {
    const char* text;  // nullptr: no file
    uint64_t want;
  };
  const Case cases[] = {
      {nullptr, 0}, {" 17\n", 17}, {"+5", 5}, {"-1", 0}, {"abc", 0}, {"", 0}, {"+", 0},
      {"123456789012345678901", 0}, {"18446744073709551615", 18446744073709551615u},
  };
  for (const Case& c : cases) {
    testing::TempDir d;
    if (c.text) d.write(std::string(kHomeGenFile), c.text);
    EXPECT_EQ(home_lock::read_generation(d.path()), c.want) << (c.text ? c.text : "(absent)");
  }
}

TEST(HomeGeneration, WrittenOnlyWhileStateIsADirectory) {
  testing::TempDir d;
  EXPECT_FALSE(*home_lock::write_generation(d.path(), 3));
  EXPECT_FALSE(std::filesystem::exists(d.path() / kHomeGenFile));
  std::filesystem::create_directory(d.path() / "state");
  EXPECT_TRUE(*home_lock::write_generation(d.path(), 3));
  EXPECT_EQ(home_lock::read_generation(d.path()), 3u);
  EXPECT_EQ(testing::file_mode(d.path() / kHomeGenFile), 0600u);
}

TEST(HomeLock, WaitsForAnotherProcessWithOneInfoLine) {
  testing::TempDir d;
  ASSERT_TRUE(HomeLock::open(d.path()).ok());
  testing::OtherProcessLock other(d.path() / kHomeLockFile);

  auto skipped = HomeLock::try_take(d.path());
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped->has_value());

  testing::CapturedLog log(log::Level::Info);
  std::optional<Result<HomeLock>> taken;
  std::thread waiter([&] { taken.emplace(HomeLock::take(d.path())); });
  // The waiter says it waits before it blocks; only then is the lock let go.
  while (log.messages(log::Level::Info).empty()) std::this_thread::yield();
  other.release();
  waiter.join();
  ASSERT_TRUE(taken->ok()) << taken->error().full();
  EXPECT_EQ(log.messages(log::Level::Info),
            std::vector<std::string>{"another process is using this device directory; waiting for it"});
}

TEST(HomeLock, LockFileIsNotInheritedByChildren) {
  testing::TempDir d;
  auto lock = HomeLock::take(d.path());
  ASSERT_TRUE(lock.ok());
  // Every descriptor of the lock file is close-on-exec.
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target != d.path() / kHomeLockFile) continue;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++seen;
  }
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace brimlo::engine
