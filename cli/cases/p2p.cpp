// The `p2p` command: peer-to-peer settings change in the running service when
// there is one, else in this device's configuration, which the service reads
// when it starts.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/cases/cases.h"
#include "cli/roads.h"
#include "cli/service.h"
#include "core/engine/engine.h"
#include "core/json.h"
#include "core/vault/p2p_config.h"

namespace brimlo::cli::cases {
namespace {

std::vector<std::string> stun_servers(const P2pCmd::Enable& cmd) {
  if (cmd.no_stun) return {};
  if (!cmd.stun.empty()) return cmd.stun;
  return vault::default_stun();
}

// The settings to change, keys in sorted order.
json::Value service_body(const P2pCmd& cmd) {
  json::Value body = json::Value::object();
  if (const auto* enable = std::get_if<P2pCmd::Enable>(&cmd.v)) {
    std::vector<std::string> addrs;
    for (const auto& a : enable->public_addrs) addrs.push_back(a.to_string());
    body["enabled"] = true;
    body["port"] = enable->port;
    body["public_addrs"] = fmt::format("{}", fmt::join(addrs, ","));
    body["stun"] = fmt::format("{}", fmt::join(stun_servers(*enable), ","));
  } else if (const auto* mapping = std::get_if<P2pCmd::PortMapping>(&cmd.v)) {
    body["port_mapping"] = mapping->state == "on";
  } else {
    body["enabled"] = false;
  }
  return body;
}

// No unlock-and-retry here: a locked service's refusal is the answer.
Result<Ended> through_service(const service::Running& running, const P2pCmd& cmd) {
  std::string answer = BRIMLO_TRY(service::http_call_within(
      "POST", fmt::format("http://127.0.0.1:{}/api/p2p", running.file.port), running.file.token.view(),
      json::compact(service_body(cmd)), 600));
  json::Value v = BRIMLO_TRY_CTX(json::parse(answer), "read the service's answer");
  if (const auto* mapping = std::get_if<P2pCmd::PortMapping>(&cmd.v)) {
    fmt::print(stdout, "router port mapping is {}{}\n", mapping->state,
               mapping->state == "on" ? " (the service asks the router now)" : " (the service removed its mappings)");
    return Ended{};
  }
  std::string note = "saved";
  if (v.is_object())
    if (auto it = v.find("note"); it != v.end() && it->is_string()) note = it->get<std::string>();
  fmt::print(stdout, "{}\n", note);
  return Ended{};
}

// `disable` and `port-mapping` in the device configuration.
Result<Ended> in_config(const Context& ctx, const P2pCmd& cmd) {
  Engine engine = BRIMLO_TRY(open_engine(ctx.home));
  vault::P2pConfig settings = engine.p2p_config();
  std::string said;
  if (const auto* mapping = std::get_if<P2pCmd::PortMapping>(&cmd.v)) {
    settings.port_mapping = mapping->state == "on";
    said = fmt::format("router port mapping is {}; the background service applies it when it starts\n",
                       mapping->state);
  } else {
    settings.enabled = false;
    settings.user_disabled = true;
    said = "peer-to-peer is off; the background service stays off it when it starts\n";
  }
  BRIMLO_TRY(engine.set_p2p_config(std::move(settings)));
  fmt::print(stdout, "{}", said);
  return Ended{};
}

}  // namespace

Result<Ended> p2p(const Context& ctx, const Cmd::P2p& cmd) {
  const P2pCmd& sub = cmd.command;
  // The status, traffic and rendezvous views are not part of this build.
  if (std::holds_alternative<P2pCmd::Status>(sub.v) || std::holds_alternative<P2pCmd::Traffic>(sub.v) ||
      std::holds_alternative<P2pCmd::Rendezvous>(sub.v))
    return not_yet(ctx);
  if (auto running = service::status(ctx.home)) return through_service(*running, sub);
  // Switching it on here also makes the device's peer certificate, which this
  // build cannot make yet; the running service can.
  if (std::holds_alternative<P2pCmd::Enable>(sub.v)) return not_yet(ctx);
  return in_config(ctx, sub);
}

}  // namespace brimlo::cli::cases
