#include "core/vault/p2p_config.h"

#include <gtest/gtest.h>

namespace brimlo::vault {
namespace {

Result<P2pConfig> read(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j.ok()) << text;
  return P2pConfig::from_json(*j);
}

P2pConfig loaded(std::string_view text) {
  auto c = read(text);
  EXPECT_TRUE(c.ok()) << c.error().full();
  P2pConfig out = c.ok() ? *c : P2pConfig{};
  out.correct_on_load();
  return out;
}

TEST(P2pConfig, DefaultsAndLoadCorrection) {
  EXPECT_EQ(default_stun().size(), 3u);
  EXPECT_TRUE(default_rendezvous().starts_with("https://"));
  EXPECT_TRUE(default_rendezvous().ends_with("/rv"));

  // Off without the user's doing: back on, with the default port.
  EXPECT_EQ(loaded(R"({"enabled": false})"), P2pConfig{});
  P2pConfig c = loaded(R"({"enabled": false, "port": 4000})");
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.port, 4000);
  // Switched off by the user: stays off.
  c = loaded(R"({"enabled": false, "user_disabled": true})");
  EXPECT_FALSE(c.enabled);
  EXPECT_EQ(c.port, 0);
  // On without a port: the port stays 0.
  EXPECT_EQ(loaded(R"({"enabled": true})").port, 0);
  // A null rendezvous is none; an absent one the default. An empty STUN list stays empty.
  c = loaded(R"({"enabled": true, "rendezvous": null, "stun": []})");
  EXPECT_FALSE(c.rendezvous.has_value());
  EXPECT_TRUE(c.stun.empty());
  EXPECT_EQ(json::compact(c.to_json()),
            R"({"enabled":true,"port":0,"public_addrs":[],"stun":[],"user_disabled":false,"port_mapping":true,)"
            R"("rendezvous":null})");
  // The positional form.
  c = loaded(R"([true, 9, ["[::1]:80", "10.0.0.1:1"]])");
  EXPECT_EQ(c.public_addrs.size(), 2u);
  EXPECT_EQ(c.stun, default_stun());
}

TEST(P2pConfig, ReadErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"port": 1})", "missing field `enabled`"},
      {R"([])", "invalid length 0, expected struct P2pConfig with 7 elements"},
      {R"({"enabled": true, "port": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"enabled": true, "public_addrs": ["example.com:80"]})", "invalid socket address syntax"},
      {R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled": true, "enabled": true})", "duplicate field `enabled`"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().full(), c.error) << c.text;
  }
}

TEST(SocketAddr, ParsesAndWritesCanonically) {
  struct Case {
    std::string_view text;
    std::string_view written;  // empty: refused
  } cases[] = {
      {"192.0.2.1:17893", "192.0.2.1:17893"},
      {"[2001:DB8:0:0::1]:443", "[2001:db8::1]:443"},
      {"[fe80::1%3]:80", "[fe80::1%3]:80"},
      {"[::ffff:192.0.2.1]:1", "[::ffff:192.0.2.1]:1"},
      {"192.0.2.1", ""},
      {"2001:db8::1:80", ""},
      {"[::1]", ""},
      {"[::1]:", ""},
      {"1.2.3.4:65536", ""},
      {"01.2.3.4:1", ""},
      {"1.2.3.4:+1", ""},
      {"host:80", ""},
  };
  for (const auto& c : cases) {
    auto a = net::SocketAddr::parse(c.text);
    EXPECT_EQ(a.ok() ? a->to_string() : std::string(), c.written) << c.text;
  }
}

}  // namespace
}  // namespace brimlo::vault
