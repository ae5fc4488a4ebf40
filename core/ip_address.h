// IP addresses and socket addresses as text, read strictly: IPv4 as four
// decimal parts without leading zeros, IPv6 in its standard text forms, a
// socket address as an IPv4 address or a bracketed IPv6 address, ":" and a
// port. Nothing is resolved and no white space is allowed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace brimlo::ip {

struct Address {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // an IPv4 address uses the first four

  // Loopback, private, link-local or unique-local: an address on this machine
  // or its local network.
  bool is_local() const;
};

std::optional<Address> parse(std::string_view text);

struct SocketAddress {
  Address address;
  uint16_t port = 0;
};

// "1.2.3.4:80" or "[::1]:80"; the errors say what is wrong, for a caller to
// keep as the cause of its own message.
Result<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace brimlo::ip
