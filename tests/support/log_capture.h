// Catches the records logged while it lives, in place of the process's logger.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace brimlo::testing {

class CapturedLog final : public log::Logger {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;  // key, value as text
  };

  // Keeps the records up to `max` (more verbose ones are not enabled).
  explicit CapturedLog(log::Level max = log::Level::Trace) : max_(max), scope_(*this) {}
  bool enabled(log::Level level, std::string_view) const override { return level <= max_; }
  void log(const log::Record& r) override;
  void flush() override {}

  std::vector<Line> lines() const;
  // The messages of the records of this level.
  std::vector<std::string> messages(log::Level level) const;

 private:
  log::Level max_;
  mutable std::mutex mu_;
  std::vector<Line> lines_;
  log::ScopedLogger scope_;
};

}  // namespace brimlo::testing
