// SIGINT and SIGTERM for a process that runs the background service in the
// foreground: the signal raises the process-wide quit flag, which the service's
// loop watches, and the process ends anyway 10 seconds later.
#pragma once

#include <atomic>
#include <functional>

namespace brimlo::cli::signals {

// Raised by a signal (through the watcher) or by the local API's quit request;
// never lowered.
std::atomic<bool>& quit_flag();
// Set by the signal handler alone.
std::atomic<bool>& signal_received();

// Installs the handler for SIGINT and SIGTERM and starts the thread "signals".
// Called once, before the service starts in the foreground.
void quit_on_signals();

// The handler: records the signal and nothing else.
void on_signal(int);
// Installs `on_signal` for SIGINT and SIGTERM; it stays installed after a signal.
void install_handlers();

// The watcher's body: polls every 200 ms on the clock in force until a signal
// was received, raises the quit flag, waits 10 seconds and calls `end` with 0.
void watch(const std::function<void(int)>& end);

}  // namespace brimlo::cli::signals
