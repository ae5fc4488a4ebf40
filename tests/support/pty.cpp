#include "tests/support/pty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace brimlo::testing {

PtyResult run_on_pty(const PtyRun& run) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : run.env) env_text.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(run.program.c_str())};
  for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  PtyResult result;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    ::execve(run.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  bool typed = run.wait_for.empty();
  if (typed) (void)::write(master, run.input.data(), run.input.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    int n = ::poll(&p, 1, 100);
    if (n > 0) {
      char buf[4096];
      ssize_t got = ::read(master, buf, sizeof buf);
      if (got <= 0) break;  // EIO once the program closed the terminal
      result.out.append(buf, static_cast<size_t>(got));
      if (!typed && result.out.find(run.wait_for) != std::string::npos) {
        typed = true;
        (void)::write(master, run.input.data(), run.input.size());
      }
    } else if (n < 0 && errno != EINTR) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace brimlo::testing
