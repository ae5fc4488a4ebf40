// Logged operations: at debug level an engine operation logs "{} start",
// then "{} done" with its milliseconds and a summary of its result, or
// "{} failed: {}" with its milliseconds and the whole error chain. With debug
// logging off for the engine the operation simply runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "core/logging/logger.h"

namespace brimlo::engine {

inline constexpr std::string_view kLogTarget = "brimlo::engine";

// The summary of a result for a "done" line: at most 2,000 bytes, cut at a
// character boundary and ended with "…" when longer.
std::string summary_text(const json::Value& summary);

template <typename T, typename Run, typename Summary>
Result<T> logged(std::string_view name, Run&& run, Summary&& summary) {
  if (!log::enabled(log::Level::Debug, kLogTarget)) return run();
  log::debug(kLogTarget, "{} start", name);
  logging::Timer timer;
  Result<T> r = run();
  uint64_t ms = timer.ms();
  if (r.ok()) {
    std::string text = summary_text(logging::summarize(summary(*r)));
    log::debug(kLogTarget, {log::kv("ms", ms), log::kv("result", text)}, "{} done", name);
  } else {
    log::debug(kLogTarget, {log::kv("ms", ms)}, "{} failed: {}", name, r.error().full());
  }
  return r;
}

// The same for an operation on one subject (the folder or storage text as the
// caller gave it), logged with each line; the result is not summarised.
template <typename R, typename Run>
R logged_on(std::string_view name, std::string_view subject, Run&& run) {
  if (!log::enabled(log::Level::Debug, kLogTarget)) return run();
  log::debug(kLogTarget, {log::kv("subject", subject)}, "{} start", name);
  logging::Timer timer;
  R r = run();
  uint64_t ms = timer.ms();
  if (r.ok()) {
    log::debug(kLogTarget, {log::kv("subject", subject), log::kv("ms", ms)}, "{} done", name);
  } else {
    log::debug(kLogTarget, {log::kv("subject", subject), log::kv("ms", ms)}, "{} failed: {}", name,
               r.error().full());
  }
  return r;
}

// An operation on one subject whose "done" line also carries its result.
template <typename T, typename Run, typename Summary>
Result<T> logged_on_with(std::string_view name, std::string_view subject, Run&& run, Summary&& summary) {
  if (!log::enabled(log::Level::Debug, kLogTarget)) return run();
  log::debug(kLogTarget, {log::kv("subject", subject)}, "{} start", name);
  logging::Timer timer;
  Result<T> r = run();
  uint64_t ms = timer.ms();
  if (r.ok()) {
    std::string text = summary_text(logging::summarize(summary(*r)));
    log::debug(kLogTarget, {log::kv("subject", subject), log::kv("ms", ms), log::kv("result", text)}, "{} done",
               name);
  } else {
    log::debug(kLogTarget, {log::kv("subject", subject), log::kv("ms", ms)}, "{} failed: {}", name,
               r.error().full());
  }
  return r;
}

}  // namespace brimlo::engine
