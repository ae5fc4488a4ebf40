#include "tests/support/log_capture.h"

namespace brimlo::testing {

void CapturedLog::log(const log::Record& r) {
  Line line{r.level, std::string(r.target), {}};
  r.message(line.message);
  for (const auto& f : r.fields) {
    std::string value;
    f.render(f.value, value);
    line.fields.emplace_back(std::string(f.key), std::move(value));
  }
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
}

std::vector<CapturedLog::Line> CapturedLog::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> CapturedLog::messages(log::Level level) const {
  std::vector<std::string> out;
  for (const auto& l : lines())
    if (l.level == level) out.push_back(l.message);
  return out;
}

}  // namespace brimlo::testing
