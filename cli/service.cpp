#include "cli/service.h"

#include <array>
#include <fstream>
#include <sstream>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/logging/redact.h"

namespace brimlo::service {
namespace {

constexpr std::streamsize kMaxServiceFile = 64 * 1024;
// The launch agent's label; its property list is this name with ".plist".
constexpr std::string_view kAgentLabel = "invalid.brimlo.service";

std::string api_url(const ServiceFile& sf, std::string_view path) {
  return fmt::format("http://127.0.0.1:{}{}", sf.port, path);
}

std::optional<json::Value> json_body(const Result<std::string>& r) {
  if (!r) return std::nullopt;
  auto v = json::parse(*r);
  if (!v) return std::nullopt;
  return std::move(v).value();
}

}  // namespace

Result<ServiceFile> ServiceFile::from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kOrder = {"pid", "port", "token"};
  json::Fields f = BRIMLO_TRY(json::Fields::open(v, "struct ServiceFile", kOrder, false));
  ServiceFile s;
  BRIMLO_TRY(f.req("pid", s.pid));
  BRIMLO_TRY(f.req("port", s.port));
  std::string token;
  BRIMLO_TRY(f.req("token", token));
  logging::redact::register_secret(token);
  s.token = SecretString(std::move(token));
  return s;
}

std::optional<ServiceFile> read_service_file(const std::filesystem::path& device_dir) {
  std::ifstream in(device_dir / "service.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(kMaxServiceFile) + 1, '\0');
  in.read(text.data(), kMaxServiceFile + 1);
  if (in.bad() || in.gcount() > kMaxServiceFile) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  auto sf = ServiceFile::from_json(*v);
  if (!sf) return std::nullopt;
  return std::move(sf).value();
}

Result<std::string> http_call_within(std::string_view method, std::string_view url,
                                     std::string_view token, std::string_view body, uint64_t secs) {
  if (!url.starts_with("http://")) return Error("http only");
  http::Request req;
  req.method = std::string(method);
  req.url = std::string(url);
  req.headers = {{"X-Brimlo-Token", std::string(token)},
                 {"Content-Type", "application/json"},
                 {"Connection", "close"}};
  req.body = std::string(body);
  req.connect_timeout = std::chrono::seconds(secs);
  req.read_timeout = std::chrono::seconds(secs);
  http::Response resp = BRIMLO_TRY(http::send(req));
  if (resp.status < 200 || resp.status > 299)
    return Error::fmt("service answered {}: {}", resp.status, resp.body);
  return std::move(resp.body);
}

bool refused(const Error& e) {
  for (const auto& f : e.chain())
    if (f.kind == ErrorKind::Io && f.os_error == ECONNREFUSED) return true;
  return false;
}

std::optional<Running> status(const std::filesystem::path& device_dir) {
  auto sf = read_service_file(device_dir);
  if (!sf) return std::nullopt;
  auto summary = http_call_within("GET", api_url(*sf, "/api/service"), sf->token.view(), "", 5);
  if (summary) {
    auto v = json::parse(*summary);
    return Running{std::move(*sf), v ? std::move(v).value() : json::Value::object()};
  }
  if (refused(summary.error())) return std::nullopt;  // a stale file: nothing listens
  auto alive = json_body(http_call_within("GET", api_url(*sf, "/api/alive"), sf->token.view(), "", 3));
  if (!alive || !alive->is_object()) return std::nullopt;
  auto pid = alive->find("pid");
  if (pid == alive->end() || !pid->is_number_unsigned() || pid->get<uint64_t>() != sf->pid) return std::nullopt;
  auto busy = alive->find("busy");
  std::string what = busy != alive->end() && busy->is_string() ? busy->get<std::string>() : "busy";
  json::Value v = json::Value::object();
  v["busy"] = what;
  v["running"] = true;
  return Running{std::move(*sf), std::move(v)};
}

bool unlock_running(const std::filesystem::path& device_dir, std::string_view passphrase) {
  auto running = service::status(device_dir);
  if (!running) return false;
  const ServiceFile& sf = running->file;
  auto state = json_body(http_call_within("GET", api_url(sf, "/api/state"), sf.token.view(), "", 600));
  if (!state || !state->is_object()) return false;
  auto has_vault = state->find("has_vault");
  auto unlocked = state->find("unlocked");
  if (has_vault == state->end() || *has_vault != true || unlocked == state->end() || *unlocked != false) return false;
  json::Value body = json::Value::object();
  body["passphrase"] = std::string(passphrase);
  std::string text = json::compact(body);
  bool ok = http_call_within("POST", api_url(sf, "/api/unlock"), sf.token.view(), text, 600).ok();
  secure_wipe(text.data(), text.capacity());
  auto& pp = body["passphrase"].get_ref<std::string&>();
  secure_wipe(pp.data(), pp.capacity());
  return ok;
}

Result<bool> stop(const std::filesystem::path& device_dir) {
  if (!read_service_file(device_dir)) return false;
  auto sf = read_service_file(device_dir);
  if (sf) BRIMLO_TRY(http_call_within("POST", api_url(*sf, "/api/quit"), sf->token.view(), "{}", 600));
  return true;
}

bool opted_out(const std::filesystem::path& device_dir) {
  std::error_code ec;
  return std::filesystem::exists(device_dir / "service-off", ec);
}

bool login_service_installed() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(home) / "Library/LaunchAgents" /
                                     fmt::format("{}.plist", kAgentLabel),
                                 ec);
}

Result<std::string> install(const std::filesystem::path&, uint64_t) {
  return Error("setting up background sync is not available in this build yet");
}

}  // namespace brimlo::service
