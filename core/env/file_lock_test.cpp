#include "core/env/file_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include "core/names.h"
#include "tests/support/tempdir.h"

namespace brimlo::env {
namespace {

// Whether another open file description could take the lock now.
bool free_now(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(FileLock, HeldWhileItLives) {
  testing::TempDir dir;
  const auto path = dir.path() / "x.lock";
  {
    auto lock = FileLock::acquire(path);
    ASSERT_TRUE(lock.ok()) << lock.error().full();
    EXPECT_EQ(testing::file_mode(path), 0600u);
    EXPECT_FALSE(free_now(path));
  }
  EXPECT_TRUE(free_now(path));
  EXPECT_TRUE(FileLock::acquire(path).ok());

  const auto missing = dir.path() / "no" / "x.lock";
  EXPECT_EQ(FileLock::acquire(missing).error().full(),
            fmt::format("open {}: No such file or directory", names::display_path(missing)));
}

}  // namespace
}  // namespace brimlo::env
