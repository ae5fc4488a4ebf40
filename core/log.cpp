#include "core/log.h"

#include <pthread.h>

namespace brimlo::log {
namespace detail {
std::atomic<uint8_t> g_max_level{0};
}  // namespace detail

namespace {
std::atomic<Logger*> g_logger{nullptr};
thread_local std::string t_name;
}  // namespace

void set_thread_name(std::string_view name) {
  t_name = std::string(name);
#if defined(__APPLE__)
  pthread_setname_np(t_name.c_str());
#elif defined(__linux__)
  // The kernel keeps 15 bytes; our own copy keeps the whole name.
  std::string shortened = t_name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
#endif
}

const std::string& detail::thread_name() { return t_name; }

void Record::message(std::string& out) const { fmt::vformat_to(std::back_inserter(out), format, args); }

bool set_logger(Logger& logger) {
  Logger* expected = nullptr;
  return g_logger.compare_exchange_strong(expected, &logger, std::memory_order_acq_rel);
}

void set_max_level(Level level) { detail::g_max_level.store(static_cast<uint8_t>(level), std::memory_order_relaxed); }

bool enabled(Level level, std::string_view target) {
  if (!might_log(level)) return false;
  Logger* l = g_logger.load(std::memory_order_acquire);
  return l && l->enabled(level, target);
}

ScopedLogger::ScopedLogger(Logger& logger)
    : previous_(g_logger.exchange(&logger, std::memory_order_acq_rel)), previous_level_(max_level()) {
  set_max_level(Level::Trace);
}
ScopedLogger::~ScopedLogger() {
  g_logger.store(previous_, std::memory_order_release);
  set_max_level(previous_level_);
}

void flush() {
  if (Logger* l = g_logger.load(std::memory_order_acquire)) l->flush();
}

namespace detail {
void dispatch(Level level, std::string_view target, std::span<const Kv> fields, fmt::string_view format,
              fmt::format_args args) {
  Logger* l = g_logger.load(std::memory_order_acquire);
  if (!l) return;
  l->log(Record{level, target, format, args, fields});
}
}  // namespace detail

}  // namespace brimlo::log
