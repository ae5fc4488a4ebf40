#include "cli/startup.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json.h"
#include "core/logging/redact.h"

namespace brimlo::cli::startup {

Result<std::vector<std::string>> program_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    // The process serial number macOS may add when the app is opened from the Finder.
    if (a.size() >= 5 && a.starts_with("-psn_")) continue;
    if (!json::valid_utf8(a)) return Error::fmt("argument {} is not valid UTF-8 text", i);
    if (i > 0) args.emplace_back(a);
  }
  // A bare start opens the desktop interface.
  if (args.empty()) args.emplace_back("desktop");
  return args;
}

Prescan prescan(const std::vector<std::string>& args) {
  Prescan p;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--home") {
      if (i + 1 == args.size()) return p;  // no value: the parser says so
      p.home = args[++i];
    } else if (a.starts_with("--home=")) {
      p.home = a.substr(7);
    } else if (a != "--json") {
      p.version = a == "--version" || a == "-V";
      return p;
    }
  }
  return p;
}

bool is_secret_option(std::string_view name) {
  while (name.starts_with('-')) name.remove_prefix(1);
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower.ends_with("key-id") || lower.ends_with("key-file")) return false;
  static constexpr std::array<std::string_view, 9> kWords = {"key",   "secret", "words", "passphrase", "password",
                                                              "token", "pin",    "code",  "kit"};
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::string loggable_args(const std::vector<std::string>& args, const std::vector<std::string>& hidden) {
  std::vector<std::string> out;
  bool redact_next = false;
  for (const std::string& a : args) {
    if (redact_next) {
      out.emplace_back(logging::redact::kMarker);
      redact_next = false;
    } else if (a.size() >= 2 && a.starts_with("--")) {
      size_t eq = a.find('=');
      if (eq != std::string::npos) {
        out.push_back(is_secret_option(a.substr(0, eq)) ? fmt::format("{}={}", a.substr(0, eq), logging::redact::kMarker)
                                                       : a);
      } else {
        out.push_back(a);
        redact_next = is_secret_option(a);
      }
    } else if (!a.empty() && std::find(hidden.begin(), hidden.end(), a) != hidden.end()) {
      out.emplace_back(logging::redact::kMarker);
    } else {
      out.push_back(a);
    }
  }
  return fmt::format("{}", fmt::join(out, " "));
}

std::vector<std::string> positional_secrets(const Cmd& cmd) {
  if (const auto* r = std::get_if<Cmd::Replica>(&cmd.v))
    if (const auto* init = std::get_if<ReplicaCmd::Init>(&r->command.v)) return {init->token};
  if (const auto* p = std::get_if<Cmd::Pair>(&cmd.v))
    if (const auto* join = std::get_if<PairCmd::Join>(&p->command.v)) return {join->code};
  if (const auto* l = std::get_if<Cmd::OpenLink>(&cmd.v)) return {l->uri};
  return {};
}

bool is_service_run(const Cmd& cmd) {
  const auto* s = std::get_if<Cmd::Service>(&cmd.v);
  return s != nullptr && std::holds_alternative<ServiceCmd::Run>(s->command.v);
}

Kind process_kind(const Cmd& cmd) {
  if (is_service_run(cmd)) return {"service", logging::Level::Info};
  if (std::holds_alternative<Cmd::Desktop>(cmd.v)) return {"desktop-app", logging::Level::Info};
  if (std::holds_alternative<Cmd::Tray>(cmd.v)) return {"tray", std::nullopt};
  return {"cli", std::nullopt};
}

bool should_install(const Cmd& cmd, const InstallFacts& f) {
  if (std::holds_alternative<Cmd::Uninstall>(cmd.v) || std::holds_alternative<Cmd::Reset>(cmd.v)) return false;
  if (const auto* s = std::get_if<Cmd::Service>(&cmd.v))
    if (std::holds_alternative<ServiceCmd::Run>(s->command.v) ||
        std::holds_alternative<ServiceCmd::Uninstall>(s->command.v))
      return false;
  return !f.home_given && !f.no_install_env && f.stdout_terminal && f.vault_present && !f.opted_out &&
         !f.agent_installed;
}

}  // namespace brimlo::cli::startup
