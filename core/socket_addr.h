// An IP address with a port, as settings and peers write it: "192.0.2.1:17893",
// or "[2001:db8::1]:17893" with the IPv6 address in brackets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brimlo::net {

struct SocketAddr {
  bool v6 = false;
  std::array<uint8_t, 16> ip{};  // the first 4 bytes for IPv4
  uint16_t port = 0;
  uint32_t scope_id = 0;  // IPv6 only; written "%{}" inside the brackets when not 0

  // Fails with "invalid socket address syntax".
  static Result<SocketAddr> parse(std::string_view text);
  // The canonical text: IPv6 in its shortest form, lower-case.
  std::string to_string() const;

  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

}  // namespace brimlo::net
