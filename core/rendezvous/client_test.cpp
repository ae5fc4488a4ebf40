#include "core/rendezvous/client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/rendezvous/keys.h"

namespace brimlo::rendezvous {
namespace {

using client::BaseUrl;

std::string err(std::string_view text) {
  auto r = BaseUrl::parse(text);
  return r.ok() ? "ok" : r.error().full();
}

TEST(RendezvousUrl, ReadsHostPortAndPath) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
    const char* path;
    bool tls;
  };
  const Case cases[] = {
      {" https://rv.example/rv/ \n", "rv.example", 443, "/rv", true},
      {"https://rv.example:8443", "rv.example", 8443, "", true},
      {"https://rv.example:+8443", "rv.example", 8443, "", true},
      {"https://[::1]:9000/x", "[::1]", 9000, "/x", true},
      {"https://[::1]", "[::1]", 443, "", true},
      {"http://192.168.1.5:8080", "192.168.1.5", 8080, "", false},
      {"http://localhost/a//", "localhost", 80, "/a", false},
  };
  for (const auto& c : cases) {
    auto url = BaseUrl::parse(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().full();
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->tls, c.tls) << c.text;
  }
}

TEST(RendezvousUrl, RefusesWithItsMessages) {
  ::unsetenv("BRIMLO_RENDEZVOUS_PLAIN_HTTP");
  const std::pair<const char*, const char*> cases[] = {
      {"https://[::1", "unclosed IPv6 address"},
      {"https://[::1]x", "junk after the address"},
      {"https://rv.example:", "port: cannot parse integer from empty string"},
      {"https://rv.example:65536", "port: number too large to fit in target type"},
      {"https://user@rv.example", "a rendezvous URL needs a host and no login"},
      {"https://", "a rendezvous URL needs a host and no login"},
      {"https://rv.example/a?b=1", "a rendezvous URL has no query or fragment"},
      {"https://rv.example/a#b", "a rendezvous URL has no query or fragment"},
      {"HTTPS://rv.example", "a rendezvous URL starts with https://"},
      {"ftp://rv.example", "a rendezvous URL starts with https://"},
      {"http://8.8.8.8", "plain http:// is allowed only to a loopback or LAN address; use https://"},
      {"http://LOCALHOST", "plain http:// is allowed only to a loopback or LAN address; use https://"},
  };
  for (auto [text, message] : cases) EXPECT_EQ(err(text), message) << text;
}

TEST(RendezvousUrl, PlainHttpToLocalAddressesOrWhenAllowed) {
  ::unsetenv("BRIMLO_RENDEZVOUS_PLAIN_HTTP");
  for (const char* local : {"http://192.168.1.5:8080", "http://10.1.2.3", "http://[fd00::5]", "http://localhost",
                            "http://127.0.0.1"})
    EXPECT_EQ(err(local), "ok") << local;
  for (const char* value : {"true", "1 ", "0"}) {
    ::setenv("BRIMLO_RENDEZVOUS_PLAIN_HTTP", value, 1);
    EXPECT_NE(err("http://8.8.8.8"), "ok") << value;
  }
  ::setenv("BRIMLO_RENDEZVOUS_PLAIN_HTTP", "1", 1);
  EXPECT_EQ(err("http://8.8.8.8"), "ok");
  EXPECT_EQ(err("http://LOCALHOST"), "ok");
  ::unsetenv("BRIMLO_RENDEZVOUS_PLAIN_HTTP");
}

TEST(RendezvousToken, ExactlyThirtyTwoLowerCaseHexDigits) {
  std::string good = "00112233445566778899aabbccddeeff";
  auto token = keys::parse_token(good);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ((*token)[0], 0x00);
  EXPECT_EQ((*token)[15], 0xff);
  std::string upper = good;
  upper[31] = 'F';
  for (const std::string& bad : {upper, good.substr(1), good + "0", std::string(32, 'g'), " " + good.substr(1)})
    EXPECT_FALSE(keys::parse_token(bad).has_value()) << bad;
}

}  // namespace
}  // namespace brimlo::rendezvous
