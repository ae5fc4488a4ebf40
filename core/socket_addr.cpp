#include "core/socket_addr.h"

#include <arpa/inet.h>

#include <charconv>

#include <fmt/format.h>

namespace brimlo::net {
namespace {

Error syntax() { return Error("invalid socket address syntax", ErrorKind::InvalidData); }

template <typename T>
bool decimal(std::string_view text, T& out) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<SocketAddr> SocketAddr::parse(std::string_view text) {
  SocketAddr out;
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return syntax();
    std::string_view inside = text.substr(1, close - 1);
    if (size_t pct = inside.find('%'); pct != std::string_view::npos) {
      if (!decimal(inside.substr(pct + 1), out.scope_id)) return syntax();
      inside = inside.substr(0, pct);
    }
    host = inside;
    port = text.substr(close + 2);
    out.v6 = true;
    if (inet_pton(AF_INET6, host.c_str(), out.ip.data()) != 1) return syntax();
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return syntax();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (inet_pton(AF_INET, host.c_str(), out.ip.data()) != 1) return syntax();
  }
  if (!decimal(port, out.port)) return syntax();
  return out;
}

std::string SocketAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf);
  if (!v6) return fmt::format("{}:{}", buf, port);
  if (scope_id) return fmt::format("[{}%{}]:{}", buf, scope_id, port);
  return fmt::format("[{}]:{}", buf, port);
}

}  // namespace brimlo::net
