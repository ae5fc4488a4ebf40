#include "core/rendezvous/client.h"

#include <cstdlib>

#include "core/hex.h"
#include "core/ip_address.h"
#include "core/numbers.h"

namespace brimlo::rendezvous::client {
namespace {

Result<uint16_t> read_port(std::string_view text) {
  auto port = numbers::parse_unsigned(text, 65535);
  if (!port.ok()) return std::move(port).error().context("port");
  return static_cast<uint16_t>(*port);
}

bool plain_http_allowed_anywhere() {
  const char* v = std::getenv("BRIMLO_RENDEZVOUS_PLAIN_HTTP");
  return v != nullptr && std::string_view(v) == "1";
}

bool is_local_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto ip = ip::parse(host)) return ip->is_local();
  return host == "localhost";
}

}  // namespace

Result<std::pair<std::string, uint16_t>> split_host_port(std::string_view authority, uint16_t default_port) {
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']', 1);
    if (close == std::string_view::npos) return Error("unclosed IPv6 address");
    std::string host(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (after.empty()) return std::pair{host, default_port};
    if (after.front() != ':') return Error("junk after the address");
    return std::pair{host, BRIMLO_TRY(read_port(after.substr(1)))};
  }
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::pair{std::string(authority), default_port};
  return std::pair{std::string(authority.substr(0, colon)), BRIMLO_TRY(read_port(authority.substr(colon + 1)))};
}

Result<BaseUrl> BaseUrl::parse(std::string_view text) {
  text = hex::trim(text);
  BaseUrl url;
  uint16_t default_port = 0;
  if (text.starts_with("https://")) {
    url.tls = true;
    default_port = 443;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    default_port = 80;
    text.remove_prefix(7);
  } else {
    return Error("a rendezvous URL starts with https://");
  }
  size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return Error("a rendezvous URL needs a host and no login");
  if (path.find_first_of("?#") != std::string_view::npos) return Error("a rendezvous URL has no query or fragment");
  auto [host, port] = BRIMLO_TRY(split_host_port(authority, default_port));
  if (!url.tls && !is_local_host(host) && !plain_http_allowed_anywhere())
    return Error("plain http:// is allowed only to a loopback or LAN address; use https://");
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  url.host = std::move(host);
  url.port = port;
  url.path = std::string(path);
  return url;
}

}  // namespace brimlo::rendezvous::client
