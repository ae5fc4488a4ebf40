#include "core/ip_address.h"

#include <arpa/inet.h>

#include <string>

#include "core/numbers.h"

namespace brimlo::ip {
namespace {

std::optional<Address> parse_v4(std::string_view text) {
  Address a;
  size_t part = 0, digits = 0;
  unsigned value = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0 || part == 4) return std::nullopt;
      a.bytes[part++] = static_cast<uint8_t>(value);
      value = 0;
      digits = 0;
      continue;
    }
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (digits == 1 && value == 0) return std::nullopt;  // a leading zero
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (++digits > 3 || value > 255) return std::nullopt;
  }
  if (part != 4) return std::nullopt;
  return a;
}

std::optional<Address> parse_v6(std::string_view text) {
  if (text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  std::string z(text);
  Address a;
  a.v6 = true;
  if (inet_pton(AF_INET6, z.c_str(), a.bytes.data()) != 1) return std::nullopt;
  return a;
}

}  // namespace

bool Address::is_local() const {
  const auto& b = bytes;
  if (!v6) {
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  bool loopback = b[15] == 1;
  for (size_t i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
  return loopback || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC;
}

std::optional<Address> parse(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parse_v6(text);
  return parse_v4(text);
}

Result<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress out;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return Error("invalid socket address syntax");
    // No zone index ("%2"): it names an interface of the writer's machine only,
    // and a "%" would not survive being written into a link unencoded.
    auto a = parse_v6(text.substr(1, close - 1));
    if (!a) return Error("invalid socket address syntax");
    out.address = *a;
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return Error("invalid socket address syntax");
    auto a = parse_v4(text.substr(0, colon));
    if (!a) return Error("invalid socket address syntax");
    out.address = *a;
    port = text.substr(colon + 1);
  }
  // Digits only: no sign, unlike other numbers people type.
  if (port.empty() || port.front() == '+') return Error("invalid socket address syntax");
  auto p = numbers::parse_unsigned(port, 65535);
  if (!p.ok()) return Error("invalid socket address syntax");
  out.port = static_cast<uint16_t>(*p);
  return out;
}

}  // namespace brimlo::ip
