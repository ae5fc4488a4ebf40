// This device's peer-to-peer settings, `config.json`'s "p2p" object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/socket_addr.h"

namespace brimlo::vault {

// The peer protocol's port.
inline constexpr uint16_t kDefaultP2pPort = 17893;

// Three public STUN servers, "host:port", a fresh copy each time.
std::vector<std::string> default_stun();
// The HTTPS address of the system's rendezvous service, a fresh copy each time.
std::string default_rendezvous();

struct P2pConfig {
  bool enabled = true;
  uint16_t port = kDefaultP2pPort;
  std::vector<net::SocketAddr> public_addrs;
  std::vector<std::string> stun = default_stun();
  bool user_disabled = false;  // keeps the load-time correction from switching it back on
  bool port_mapping = true;
  std::optional<std::string> rendezvous = default_rendezvous();  // none: no rendezvous service

  // Settings that are off without the user having switched them off come back
  // on, with the default port when none was set.
  void correct_on_load();

  // All seven keys; `rendezvous` null when none.
  json::Value to_json() const;
  // Absent keys other than `enabled` take a port of 0 and the defaults.
  static Result<P2pConfig> from_json(const json::Value& v);

  friend bool operator==(const P2pConfig&, const P2pConfig&) = default;
};

}  // namespace brimlo::vault
