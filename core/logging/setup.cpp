#include "core/logging/setup.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "core/logging/redact.h"
#include "core/names.h"

namespace brimlo::logging {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecretVariables[] = {
    "BRIMLO_PASSPHRASE", "BRIMLO_S3_SECRET",          "BRIMLO_NEW_PASSPHRASE", "BRIMLO_RECOVERY_WORDS", "BRIMLO_MCP_KEY",
    "BRIMLO_TRANSMISSION_PASSWORD", "RESTIC_PASSWORD", "AWS_SECRET_ACCESS_KEY", "RCLONE_CONFIG_PASS"};

// Serialises init and set_level, which replace the configuration whole.
std::mutex& setup_mutex() {
  static std::mutex mu;
  return mu;
}

void flush_loop() {
  log::set_thread_name("log-flush");
  for (;;) {
    const env::Clock& c = env::clock();
    c.sleep_until(c.now() + 1s);
    flush();
  }
}

std::string backtrace_text() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '\n';
    out += fmt::format("{:>4}: {}", i, symbols ? symbols.get()[i] : "?");
  }
  return out;
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  std::string message = "(non-text panic)";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
    }
  }
  record_panic(message, "<unknown>");
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction g_previous_actions[std::size(kFatalSignals)];

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // Best effort: the process is going down, and the line is worth the risk.
  record_panic(fmt::format("fatal signal {} ({})", sig, ::strsignal(sig)), "<unknown>");
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] != sig) continue;
    const struct sigaction& prev = g_previous_actions[i];
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
    if (prev.sa_handler != SIG_IGN && prev.sa_handler != SIG_DFL && prev.sa_handler) {
      prev.sa_handler(sig);
      return;
    }
  }
  // Back to the default action; returning re-runs the faulting instruction.
  ::signal(sig, SIG_DFL);
}

}  // namespace

Status init(const Options& options) {
  ResolvedLevel resolved = resolve_level(
      options.level ? std::optional<std::string_view>(*options.level) : std::nullopt, options.home);
  auto parsed = Filter::parse(resolved.text);
  if (!parsed.ok()) {
    if (resolved.source == LevelSource::Flag) return std::move(parsed).error();
    parsed = Filter::parse("debug");
  }
  Filter filter = std::move(parsed).value();

  for (const char* name : kSecretVariables)
    if (const char* value = std::getenv(name); value && names::is_utf8(value)) redact::register_secret(value);

  files::Sink sink(options.home / "logs", options.name, options.rotation);
  sink.open();
  install_sink(std::move(sink));

  std::lock_guard lock(setup_mutex());
  Level most = filter.most_verbose();
  replace_config(std::make_shared<const Config>(
      Config{std::move(filter), options.echo, options.name, std::move(resolved.text), resolved.source}));

  static std::once_flag installed;
  std::call_once(installed, [] {
    (void)log::set_logger(logger());  // a logger already registered stays
    install_panic_hook();
    std::thread flusher(flush_loop);
#if defined(__linux__)
    // Named from here too, so the thread is known by its name as soon as init returns.
    pthread_setname_np(flusher.native_handle(), "log-flush");
#endif
    flusher.detach();
  });
  log::set_max_level(most);
  return {};
}

void flush() { (void)try_flush_sink(); }

std::optional<ResolvedLevel> level() {
  auto config = current_config();
  if (!config) return std::nullopt;
  return ResolvedLevel{config->level, config->source};
}

Status set_level(std::string_view text, LevelSource source) {
  Filter filter = BRIMLO_TRY(Filter::parse(text));
  std::lock_guard lock(setup_mutex());
  auto config = current_config();
  if (!config) return {};
  Level most = filter.most_verbose();
  replace_config(std::make_shared<const Config>(
      Config{std::move(filter), config->echo, config->name, std::string(text), source}));
  log::set_max_level(most);
  return {};
}

void reset_for_tests() {
  std::lock_guard lock(setup_mutex());
  replace_config(nullptr);
  remove_sink();
  log::set_max_level(Level::Off);
}

void install_panic_hook() {
  g_previous_terminate = std::set_terminate(on_terminate);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kFatalSignals[i], &sa, &g_previous_actions[i]);
  }
}

void record_panic(std::string_view message, std::string_view location) {
  auto config = current_config();
  if (!config) return;
  std::string text =
      fmt::format("thread {} panicked at {}: {}\nbacktrace:\n{}", thread_label(), location, message, backtrace_text());
  std::string line = format_line(config->name, Level::Error, "panic", text, {});
  (void)try_accept_now(scrub_body(line).view());
}

void panic(std::string_view message, const char* file, int line) {
  std::string location = fmt::format("{}:{}", file, line);
  record_panic(message, location);
  std::string text = fmt::format("thread '{}' panicked at {}:\n{}\n", thread_label(), location, message);
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  std::abort();
}

}  // namespace brimlo::logging
