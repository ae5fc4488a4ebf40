// Runs a program on a pseudo-terminal, as a person at a terminal would: the
// terminal is its controlling terminal and its standard input and output.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace brimlo::testing {

struct PtyRun {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // replaces the whole environment
  // Typed once the program has written `wait_for` (or at once when empty).
  std::string wait_for;
  std::string input;
};

struct PtyResult {
  int exit_code = -1;
  std::string out;  // everything the terminal showed (standard error included)
};

// Waits at most 60 s for the program to end; a program that runs longer is killed.
PtyResult run_on_pty(const PtyRun& run);

}  // namespace brimlo::testing
