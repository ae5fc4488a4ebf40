#include "core/vault/p2p_config.h"

namespace brimlo::net {

// For `json::Fields` (found by argument-dependent lookup).
Status read_into(const json::Value& v, SocketAddr& out) {
  std::string text;
  BRIMLO_TRY(json::read_into(v, text));
  out = BRIMLO_TRY(SocketAddr::parse(text));
  return {};
}

}  // namespace brimlo::net

namespace brimlo::vault {

std::vector<std::string> default_stun() {
  return {"stun.l.google.com:19302", "stun1.l.google.com:19302", "stun.cloudflare.com:3478"};
}

// A build setting: the host of the system's own rendezvous service.
std::string default_rendezvous() { return "https://rendezvous.brimlo.invalid/rv"; }

void P2pConfig::correct_on_load() {
  if (enabled || user_disabled) return;
  if (port == 0) port = kDefaultP2pPort;
  enabled = true;
}

json::Value P2pConfig::to_json() const {
  json::Value j = json::Value::object();
  j["enabled"] = enabled;
  j["port"] = port;
  json::Value addrs = json::Value::array();
  for (const auto& a : public_addrs) addrs.push_back(a.to_string());
  j["public_addrs"] = std::move(addrs);
  j["stun"] = stun;
  j["user_disabled"] = user_disabled;
  j["port_mapping"] = port_mapping;
  j["rendezvous"] = rendezvous ? json::Value(*rendezvous) : json::Value(nullptr);
  return j;
}

Result<P2pConfig> P2pConfig::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"enabled",       "port",         "public_addrs", "stun",
                                                 "user_disabled", "port_mapping", "rendezvous"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct P2pConfig", kFields));
  P2pConfig c;
  c.port = 0;
  BRIMLO_TRY(f.req("enabled", c.enabled));
  BRIMLO_TRY(f.opt("port", c.port));
  BRIMLO_TRY(f.opt("public_addrs", c.public_addrs));
  BRIMLO_TRY(f.opt("stun", c.stun));
  BRIMLO_TRY(f.opt("user_disabled", c.user_disabled));
  BRIMLO_TRY(f.opt("port_mapping", c.port_mapping));
  // An explicit null is no service; an absent key keeps the default address.
  BRIMLO_TRY(f.opt("rendezvous", c.rendezvous));
  return c;
}

}  // namespace brimlo::vault
