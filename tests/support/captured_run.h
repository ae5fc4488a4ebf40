// A command case run with its standard output captured.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cli/dispatch.h"

namespace brimlo::testing {

struct Ran {
  std::string out;
  Result<cli::Ended> ended;
};

template <typename F>
Ran capture(F&& run) {
  ::testing::internal::CaptureStdout();
  Result<cli::Ended> ended = run();
  return Ran{::testing::internal::GetCapturedStdout(), std::move(ended)};
}

}  // namespace brimlo::testing
