// The one way Brimlo runs another program: an argument vector (never a shell),
// a time limit, caps on what is read back, no inherited descriptors, and the
// process's own secrets stripped from the child's environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace brimlo::env {

struct Command {
  std::string program;              // a path, or a name looked up on PATH
  std::vector<std::string> args;    // not including the program name
  std::map<std::string, std::string> set_env;  // added or replaced (may re-add a stripped name)
  std::vector<std::string> unset_env;
  std::optional<std::string> cwd;
  std::string stdin_data;           // written to the child's standard input, then closed
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  size_t stdout_cap = 16u << 20;    // bytes kept; the rest is read and discarded
  size_t stderr_cap = 64u << 10;
  bool discard_stderr = false;      // standard error to the null device
};

struct Output {
  int exit_code = -1;               // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;           // killed at the time limit
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out; }
};

// Environment names never passed on unless a caller sets them explicitly.
bool is_secret_env(std::string_view name);

// Runs the command to its end or its time limit (then the whole process group is
// killed). Fails only when the program cannot be started.
Result<Output> run(const Command& cmd);

}  // namespace brimlo::env
