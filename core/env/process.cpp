#include "core/env/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace brimlo::env {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Result<std::pair<Fd, Fd>> make_pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Error::os(errno, "pipe");
  return std::pair<Fd, Fd>{Fd(p[0]), Fd(p[1])};
}

std::vector<std::string> child_environment(const Command& cmd) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    std::string_view name = kv.substr(0, kv.find('='));
    if (is_secret_env(name) || cmd.set_env.count(std::string(name))) continue;
    bool unset = false;
    for (const auto& u : cmd.unset_env) unset = unset || u == name;
    if (!unset) out.emplace_back(kv);
  }
  for (const auto& [k, v] : cmd.set_env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

bool is_secret_env(std::string_view name) {
  static constexpr std::string_view kExact[] = {
      "BRIMLO_PASSPHRASE",      "BRIMLO_NEW_PASSPHRASE", "BRIMLO_VAULT_KEY",   "BRIMLO_RECOVERY_WORDS",
      "BRIMLO_ORG_ROOT_WORDS",  "BRIMLO_MCP_KEY",        "BRIMLO_TRANSMISSION_PASSWORD",
      "AWS_SECRET_ACCESS_KEY",  "AWS_SESSION_TOKEN",     "RCLONE_CONFIG_PASS", "RESTIC_PASSWORD",
  };
  for (auto e : kExact)
    if (name == e) return true;
  return name.starts_with("BRIMLO_S3_SECRET");
}

Result<Output> run(const Command& cmd) {
  auto in = BRIMLO_TRY(make_pipe());
  auto out = BRIMLO_TRY(make_pipe());
  auto err = BRIMLO_TRY(make_pipe());

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.first.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, out.second.get(), 1);
  if (cmd.discard_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  else posix_spawn_file_actions_adddup2(&fa, err.second.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so a time-out kills the program's children too.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_s;
  argv_s.push_back(cmd.program);
  argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = child_environment(cmd);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::os(rc, fmt::format("run {}", cmd.program));
  in.first.reset();
  out.second.reset();
  err.second.reset();
  if (cmd.discard_stderr) err.first.reset();

  Output result;
  const auto deadline = Clock::now() + cmd.timeout;
  size_t written = 0;
  if (cmd.stdin_data.empty()) in.second.reset();
  else fcntl(in.second.get(), F_SETFL, O_NONBLOCK);
  char buf[65536];
  while (out.first.get() >= 0 || err.first.get() >= 0 || in.second.get() >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    auto add = [&](const Fd& fd, short ev) {
      if (fd.get() >= 0) fds[n++] = pollfd{fd.get(), ev, 0};
    };
    add(out.first, POLLIN);
    add(err.first, POLLIN);
    add(in.second, POLLOUT);
    int pr = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<int64_t>(left, 1000)));
    if (pr < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in.second.get()) {
        ssize_t w = ::write(fds[i].fd, cmd.stdin_data.data() + written, cmd.stdin_data.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) in.second.reset();
        else if (written == cmd.stdin_data.size()) in.second.reset();
        continue;
      }
      bool is_out = fds[i].fd == out.first.get();
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        (is_out ? out.first : err.first).reset();
        continue;
      }
      std::string& dst = is_out ? result.out : result.err;
      size_t cap = is_out ? cmd.stdout_cap : cmd.stderr_cap;
      size_t keep = std::min(static_cast<size_t>(r), cap - std::min(cap, dst.size()));
      dst.append(buf, keep);
      if (keep < static_cast<size_t>(r)) (is_out ? result.stdout_truncated : result.stderr_truncated) = true;
    }
  }
  // Pipes closed or time is up: reap the child, killing its group at the limit.
  if (result.timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno, "waitpid");
    }
    if (!result.timed_out && Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace brimlo::env
