// The logging facade: what every module includes to log. A record has a level,
// a target (the module's path, parts joined by "::", e.g. "brimlo::util"), a
// message formatted only when some logger would keep it, and optional key-value
// fields. One process-wide maximum level lets records that nothing accepts cost
// a single atomic load; the one registered `Logger` decides the rest.
//
//   log::warn("brimlo::util", "{} was reachable by other users", path);
//   log::info("brimlo::sync", {log::kv("folder", name)}, "upload slow");
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brimlo::log {

// As filter values: Off passes nothing, Trace everything.
enum class Level : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// One key-value field. The value is turned into text only when the line is
// written (and never for a field that names a secret); it must outlive the call.
struct Kv {
  std::string_view key;
  const void* value;
  void (*render)(const void* value, std::string& out);
};
template <typename T>
Kv kv(std::string_view key, const T& value) {
  return Kv{key, &value, [](const void* p, std::string& out) {
              fmt::format_to(std::back_inserter(out), "{}", *static_cast<const T*>(p));
            }};
}

struct Record {
  Level level;
  std::string_view target;
  fmt::string_view format;
  fmt::format_args args;
  std::span<const Kv> fields;

  // Appends the formatted message to `out`.
  void message(std::string& out) const;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

// Registers the process's logger; false (and nothing changes) when one is set.
bool set_logger(Logger& logger);
void set_max_level(Level level);

namespace detail {
extern std::atomic<uint8_t> g_max_level;
// The name given with `set_thread_name`, empty when none was.
const std::string& thread_name();
void dispatch(Level level, std::string_view target, std::span<const Kv> fields, fmt::string_view format,
              fmt::format_args args);
}  // namespace detail

inline Level max_level() { return static_cast<Level>(detail::g_max_level.load(std::memory_order_relaxed)); }
inline bool might_log(Level level) {
  return static_cast<uint8_t>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}
// Whether a record of this level and target would be written.
bool enabled(Level level, std::string_view target);
// Asks the registered logger to write out what it holds.
void flush();

template <typename... Args>
void write(Level level, std::string_view target, std::initializer_list<Kv> fields, fmt::format_string<Args...> f,
           Args&&... args) {
  if (might_log(level))
    detail::dispatch(level, target, std::span<const Kv>(fields.begin(), fields.size()), f,
                     fmt::make_format_args(args...));
}

#define BRIMLO_LOG_LEVEL_FN(name, lvl)                                                                     \
  template <typename... Args>                                                                              \
  void name(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {                      \
    write(lvl, target, {}, f, std::forward<Args>(args)...);                                                \
  }                                                                                                        \
  template <typename... Args>                                                                              \
  void name(std::string_view target, std::initializer_list<Kv> fields, fmt::format_string<Args...> f,      \
            Args&&... args) {                                                                              \
    write(lvl, target, fields, f, std::forward<Args>(args)...);                                            \
  }
BRIMLO_LOG_LEVEL_FN(error, Level::Error)
BRIMLO_LOG_LEVEL_FN(warn, Level::Warn)
BRIMLO_LOG_LEVEL_FN(info, Level::Info)
BRIMLO_LOG_LEVEL_FN(debug, Level::Debug)
BRIMLO_LOG_LEVEL_FN(trace, Level::Trace)
#undef BRIMLO_LOG_LEVEL_FN

// Puts `logger` in place of the registered one, with the maximum level Trace,
// for the life of this object (tests only).
class ScopedLogger {
 public:
  explicit ScopedLogger(Logger& logger);
  ~ScopedLogger();
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;

 private:
  Logger* previous_;
  Level previous_level_;
};

// Names the calling thread for log lines (and for the system, as far as it allows).
void set_thread_name(std::string_view name);

}  // namespace brimlo::log
