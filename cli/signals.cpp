#include "cli/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "core/env/clock.h"
#include "core/logging/setup.h"

namespace brimlo::cli::signals {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(200);
constexpr auto kGrace = std::chrono::seconds(10);

std::atomic<bool> g_signal{false};
std::atomic<bool> g_quit{false};

static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch a lock-free flag");

}  // namespace

std::atomic<bool>& quit_flag() { return g_quit; }
std::atomic<bool>& signal_received() { return g_signal; }

void on_signal(int) { g_signal.store(true, std::memory_order_release); }

void install_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // stays installed; interrupted calls resume
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void watch(const std::function<void(int)>& end) {
  const env::Clock& c = env::clock();
  // A sleep cut short by the signal resumes to its deadline: sleep_until waits for the instant.
  while (!g_signal.load(std::memory_order_acquire)) c.sleep_until(c.now() + kPoll);
  g_quit.store(true, std::memory_order_release);
  c.sleep_until(c.now() + kGrace);
  end(0);
}

void quit_on_signals() {
  install_handlers();
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "signals");
      watch([](int code) {
        logging::flush();
        ::_exit(code);
      });
    }).detach();
  } catch (const std::system_error&) {
    // Without the watcher a signal never raises the quit flag.
  }
}

}  // namespace brimlo::cli::signals
