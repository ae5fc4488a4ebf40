#include "core/env/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brimlo::env {
namespace {

using namespace std::chrono_literals;

TEST(Process, RunsWithArgumentsAndInput) {
  Command c{.program = "sh", .args = {"-c", "cat; echo \"$1\" >&2; exit 3", "sh", "a b;$(x)"}};
  c.stdin_data = "hello";
  auto r = run(c);
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->out, "hello");
  EXPECT_EQ(r->err, "a b;$(x)\n");  // an argument is never read by a shell of ours
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(Process, TimeLimitKillsTheGroup) {
  Command c{.program = "sh", .args = {"-c", "sleep 30 & sleep 30"}};
  c.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto r = run(c);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Process, CapsOutputAndStripsSecrets) {
  ::setenv("BRIMLO_PASSPHRASE", "hunter2 hunter2", 1);
  ::setenv("BRIMLO_S3_SECRET_BOX", "s3cr3t", 1);
  Command c{.program = "sh", .args = {"-c", "env; head -c 1000000 /dev/zero"}};
  c.stdout_cap = 4096;
  auto r = run(c);
  ::unsetenv("BRIMLO_PASSPHRASE");
  ::unsetenv("BRIMLO_S3_SECRET_BOX");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 4096u);
  EXPECT_TRUE(r->stdout_truncated);
  EXPECT_EQ(r->out.find("hunter2"), std::string::npos);
  EXPECT_EQ(r->out.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(r->exit_code, 0);

  Command given{.program = "sh", .args = {"-c", "printf %s \"$RESTIC_PASSWORD\""}};
  given.set_env["RESTIC_PASSWORD"] = "passed on purpose";
  EXPECT_EQ(run(given)->out, "passed on purpose");
}

TEST(Process, MissingProgramFailsToStart) {
  auto r = run(Command{.program = "/nonexistent/brimlo-no-such-tool"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), "run /nonexistent/brimlo-no-such-tool: No such file or directory");
}

}  // namespace
}  // namespace brimlo::env
