#include "cli/service.h"

#include <array>
#include <fstream>
#include <sstream>

#include "core/http_client.h"

namespace brimlo::service {
namespace {

constexpr std::streamsize kMaxServiceFile = 64 * 1024;

}  // namespace

Result<ServiceFile> ServiceFile::from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kOrder = {"pid", "port", "token"};
  json::Fields f = BRIMLO_TRY(json::Fields::open(v, "struct ServiceFile", kOrder, false));
  ServiceFile s;
  BRIMLO_TRY(f.req("pid", s.pid));
  BRIMLO_TRY(f.req("port", s.port));
  std::string token;
  BRIMLO_TRY(f.req("token", token));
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

}  // namespace brimlo::service
