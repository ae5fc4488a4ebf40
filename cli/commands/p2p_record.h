// The record of the `p2p` group: one variant per sub-command, in the order of
// the group's listing. The dispatcher runs it; the group's grammar is not
// declared yet, so the parser still refuses `p2p` and never makes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/socket_addr.h"

namespace brimlo::cli {

struct P2pCmd {
  struct Enable {
    uint16_t port = 0;  // the grammar supplies the peer protocol's port
    std::vector<net::SocketAddr> public_addrs;
    std::vector<std::string> stun;
    bool no_stun = false;
  };
  struct Disable {};
  struct PortMapping {
    std::string state;  // "on" or "off"
  };
  struct Status {};
  struct Traffic {
    bool watch = false;
  };
  struct Rendezvous {
    std::optional<std::string> action;  // "status", "set", "on" or "off"
    std::optional<std::string> url;
    bool off = false;
  };
  std::variant<Enable, Disable, PortMapping, Status, Traffic, Rendezvous> v;
};

}  // namespace brimlo::cli
