// Catches the records logged while it lives, in place of the process's logger.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace brimlo::testing {

class CapturedLog final : public log::Logger {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  CapturedLog() : scope_(*this) {}
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(const log::Record& r) override;
  void flush() override {}

  std::vector<Line> lines() const;
  // The messages of the records of this level.
  std::vector<std::string> messages(log::Level level) const;

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
  log::ScopedLogger scope_;
};

}  // namespace brimlo::testing
