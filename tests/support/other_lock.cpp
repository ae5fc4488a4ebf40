#include "tests/support/other_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace brimlo::testing {

OtherProcessLock::OtherProcessLock(const std::filesystem::path& file) {
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::string path = file.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execlp("flock", "flock", path.c_str(), "sh", "-c", "echo held; exec cat >/dev/null", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  char buf[5] = {};
  EXPECT_EQ(::read(out[0], buf, 5), 5) << "flock did not take the lock on " << path;
  ::close(out[0]);
}

void OtherProcessLock::release() {
  if (input_ < 0) return;
  ::close(input_);
  input_ = -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace brimlo::testing
