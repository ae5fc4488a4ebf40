// The dispatcher: every parsed command goes through `run`, which resolves the
// device directory and runs the command's case by its tag.
#pragma once

#include "cli/commands/records.h"
#include "core/error.h"

namespace brimlo::cli {

// What a command that ended well asks of the process: code 0 lets `main` go on
// with its after-command steps; another code, or any code with `at_once`, ends
// the process with it at once (the command has printed its own findings).
struct Ended {
  int own_exit = 0;
  bool at_once = false;
};

Result<Ended> run(const Cli& cli);

}  // namespace brimlo::cli
