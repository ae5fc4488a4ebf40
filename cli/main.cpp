// The process entry of every `brimlo` process: arguments, the version
// shortcut, the device directory, logging, the command, and what follows a
// command that succeeded.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/activity_report.h"
#include "cli/commands/root.h"
#include "cli/console.h"
#include "cli/dispatch.h"
#include "cli/home.h"
#include "cli/roads.h"
#include "cli/service.h"
#include "cli/startup.h"
#include "cli/version.h"
#include "core/activity/report.h"
#include "core/log.h"
#include "core/logging/redact.h"
#include "core/logging/setup.h"

namespace {

using namespace brimlo;
namespace fs = std::filesystem;

#if defined(__APPLE__)
constexpr std::string_view kOs = "macos";
#elif defined(__linux__)
constexpr std::string_view kOs = "linux";
#else
constexpr std::string_view kOs = "unknown";
#endif
#if defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#else
constexpr std::string_view kArch = "unknown";
#endif

int print_version() {
  // The installed build's channel note is not kept by this build, so the plain
  // version is the whole answer.
  fmt::print(stdout, "brimlo {}\n", cli::kVersion);
  return 0;
}

// Sets up the background service as a login item when everything allows it.
void auto_install(const cli::Cli& c, const fs::path& home) {
  cli::startup::InstallFacts facts;
  facts.home_given = c.home.has_value();
  facts.no_install_env = std::getenv("BRIMLO_NO_INSTALL") != nullptr;
  facts.stdout_terminal = cli::console().stdout_is_terminal();
  std::error_code ec;
  facts.vault_present = fs::exists(home / "vault.json", ec);
  if (!cli::startup::should_install(c.command, facts)) return;
  if (service::opted_out(home) || service::login_service_installed()) return;
  auto installed = service::install(home, 300);
  if (installed) fmt::print(stdout, "Background sync is set up:\n{}\n", *installed);
  else
    cli::console().err(
        fmt::format("could not set up background sync ({:#}); run `brimlo install` later\n", installed.error()));
}

int run_process(int argc, char** argv) {
  auto args = cli::startup::program_args(argc, argv);
  if (!args) {
    cli::console().err(fmt::format("error: {:#}\n", args.error()));
    return 2;
  }
  if (cli::startup::prescan(*args).version) return print_version();

  auto parsed = cli::parse_command_line(*args);
  if (auto* exit = std::get_if<cli::args::Exit>(&parsed)) {
    fmt::print(stdout, "{}", exit->out);
    fmt::print(stderr, "{}", exit->err);
    return exit->code;
  }
  const cli::Cli& c = std::get<cli::Cli>(parsed);
  const bool service_run = cli::startup::is_service_run(c.command);

  // Without a device directory there is no log; the dispatcher reports it.
  if (auto home = cli::home(c.home)) {
    auto kind = cli::startup::process_kind(c.command);
    logging::Options opts;
    opts.echo = kind.echo;
    opts.home = *home;
    opts.name = kind.component;
    if (c.log_level) opts.level = *c.log_level;
    if (auto st = logging::init(opts); !st) {
      cli::console().err(fmt::format("error: --log-level: {:#}\n", st.error()));
      return 2;
    }
    std::vector<std::string> hidden = cli::startup::positional_secrets(c.command);
    for (const auto& h : hidden) logging::redact::register_secret(h);
    std::string line = cli::startup::loggable_args(*args, hidden);
    std::string home_text = home->string();
    log::info("brimlo", {log::kv("version", cli::kVersion), log::kv("os", kOs), log::kv("arch", kArch),
                         log::kv("home", home_text)},
              "start: {}", line);
    if (!service_run) {
      fs::path dir = *home;
      activity::spawn_reporter([dir](const std::vector<activity::TaskView>& views) { cli::report_activity(dir, views); });
    }
  }

  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  auto ended = cli::run(c);
  if (!ended) {
    Error e = std::move(ended).error().context("brimlo");
    auto ms = elapsed_ms();
    log::error("brimlo", {log::kv("ms", ms)}, "command failed: {:#}", e);
    logging::flush();
    cli::console().err(fmt::format("error: {:#}\n", e));
    return 1;
  }
  if (ended->own_exit != 0 || ended->at_once) {
    logging::flush();
    return ended->own_exit;
  }
  auto ms = elapsed_ms();
  log::debug("brimlo", {log::kv("ms", ms)}, "command done");

  if (auto home = cli::home(c.home)) {
    // The slot's copy is wiped when it goes out of scope.
    if (auto pass = cli::take_slot_passphrase(); pass && service::unlock_running(*home, pass->view()))
      cli::console().err("(the background service is unlocked too)\n");
    auto_install(c, *home);
  }
  logging::flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int code = run_process(argc, argv);
  std::fflush(stdout);
  return code;
}
