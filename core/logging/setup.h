// Setting logging up once per process, the flush thread, changing the level
// while running, and the panic hook that records a crash with its backtrace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/logging/files.h"
#include "core/logging/logger.h"

namespace brimlo::logging {

struct Options {
  std::optional<Level> echo;         // also to standard error from this level up
  std::filesystem::path home;        // the device directory
  std::string name;                  // "cli", "desktop-app", "service", "tray"
  std::optional<std::string> level;  // the --log-level option
  files::Rotation rotation;
};

// Sets logging up for the process (again: replaces the sink and configuration).
// Fails only when the --log-level text is not a valid filter.
Status init(const Options& options);
// Writes out what the sink holds, unless another thread is busy with it.
void flush();
// The level text in force and where it came from; none before set-up.
std::optional<ResolvedLevel> level();
// Puts a new filter in force; the parse message for an invalid text.
Status set_level(std::string_view text, LevelSource source);

// Back to the state before set-up: no configuration, no sink (tests only; the
// logger registration and the flush thread stay).
void reset_for_tests();

// Records crashes in the log: uncaught exceptions, `panic`, fatal signals.
// Installed by the first `init`.
void install_panic_hook();
// Writes the panic line (target "panic", with a backtrace) if the sink is free at once.
void record_panic(std::string_view message, std::string_view location);
// A failed invariant: records it, reports it on standard error and aborts.
// The caller's place comes from the builtins, which every compiler we build
// with has (std::source_location is missing from some).
[[noreturn]] void panic(std::string_view message, const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace brimlo::logging
