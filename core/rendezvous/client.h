// The checked address of a rendezvous service. The service is reached over
// HTTPS; plain HTTP is accepted only towards a loopback or LAN address, or when
// BRIMLO_RENDEZVOUS_PLAIN_HTTP is exactly "1".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace brimlo::rendezvous::client {

struct BaseUrl {
  std::string host;   // as written; an IPv6 literal keeps its brackets
  std::string path;   // empty, or beginning with "/", without trailing "/"
  uint16_t port = 0;  // as written, else 443 for https and 80 for http
  bool tls = false;   // an "https://" address

  static Result<BaseUrl> parse(std::string_view text);
};

// Host and port of an authority ("host", "host:port", "[v6]" or "[v6]:port").
Result<std::pair<std::string, uint16_t>> split_host_port(std::string_view authority, uint16_t default_port);

}  // namespace brimlo::rendezvous::client
