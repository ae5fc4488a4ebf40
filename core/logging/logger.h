// The deciding and formatting half of the logger: level words and filter
// texts, where the level in force comes from, the exact layout of a log line,
// and the process-wide configuration that the registered logger reads for
// every record. Lines are redacted, optionally echoed to standard error, and
// handed to the file sink (core/logging/files.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/env/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"

namespace brimlo::logging {

using log::Level;

// "off"/"none", "error", "warn"/"warning", "info", "debug", "trace"/"all", in any
// case, white space around ignored.
std::optional<Level> parse_level(std::string_view word);
// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

class Filter {
 public:
  Level default_level = Level::Debug;  // the program's own targets
  Level other = Level::Warn;           // every other target
  // Longest name first; equal lengths in the order written.
  std::vector<std::pair<std::string, Level>> directives;

  // "info", "trace,brimlo::sync=warn", ... or
  // "unknown log level `{}` (use error, warn, info, debug or trace)".
  static Result<Filter> parse(std::string_view text);
  Level level_for(std::string_view target) const;
  // The most verbose level any target can get.
  Level most_verbose() const;
};

enum class LevelSource { Flag, Env, Config, Default };
// "flag", "env", "config", "default".
std::string_view source_name(LevelSource source);

struct Config {
  Filter filter;
  std::optional<Level> echo;  // lines at this level or above also go to standard error
  std::string name;           // the component: "cli", "desktop-app", "service", "tray"
  std::string level;          // the level text in force, as given
  LevelSource source = LevelSource::Default;
};

// The configuration in force, none before set-up.
std::shared_ptr<const Config> current_config();
void replace_config(std::shared_ptr<const Config> config);

struct ResolvedLevel {
  std::string text;
  LevelSource source;
};
// The option, else BRIMLO_LOG, else config.json's "log_level", else "debug".
ResolvedLevel resolve_level(std::optional<std::string_view> option, const std::optional<std::filesystem::path>& home);
// The trimmed member "log_level" of `home`/config.json, none when absent or blank.
std::optional<std::string> config_level(const std::filesystem::path& home);

// "YYYY-MM-DDTHH:MM:SS.mmmZ"; a time before 1970 is written as the epoch.
std::string rfc3339_millis(env::WallTime t);
// The calling thread's name (white space as "_"), "main", or "t{n}".
std::string thread_label();

// Renders a record's key-value pairs into a line.
class Fields {
 public:
  explicit Fields(std::string& out) : out_(out) {}
  void visit_pair(std::string_view key, const log::Kv& value);

 private:
  std::string& out_;
};

// One finished line, ending in a line feed.
std::string format_line(std::string_view component, Level level, std::string_view target, std::string_view message,
                        std::span<const log::Kv> fields);

// A JSON report shrunk for a log line: long arrays cut to their first five,
// empty members dropped, secret members masked, members sorted.
json::Value summarize(const json::Value& value);

// Milliseconds since it was made, on the monotonic clock in force.
class Timer {
 public:
  Timer() : start_(env::clock().now()) {}
  uint64_t ms() const;

 private:
  env::MonoTime start_;
};

// The process's logger, registered with the facade at set-up.
class Logger final : public log::Logger {
 public:
  bool enabled(Level level, std::string_view target) const override;
  void log(const log::Record& record) override;
  void flush() override;
};
Logger& logger();

}  // namespace brimlo::logging
