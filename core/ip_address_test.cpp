#include "core/ip_address.h"

#include <gtest/gtest.h>

namespace brimlo::ip {
namespace {

TEST(IpAddress, SocketAddressesAreStrict) {
  for (const char* good : {"192.168.1.5:8080", "0.0.0.0:0", "255.255.255.255:65535", "[::1]:80", "[fe80::1]:5",
                           "[::ffff:1.2.3.4]:9"})
    EXPECT_TRUE(parse_socket_address(good).ok()) << good;
  for (const char* bad : {"", "1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:+80", " 1.2.3.4:80", "1.2.3.4:80 ",
                          "01.2.3.4:80", "1.2.3:80", "1.2.3.4.5:80", "256.1.1.1:80", "::1:80", "[::1]", "[::1]80",
                          "[::1:80", "[1.2.3.4]:80", "host:80", "[fe80::1%2]:80", "[::1%eth0]:80"})
    EXPECT_FALSE(parse_socket_address(bad).ok()) << bad;
  auto a = parse_socket_address("[::1]:443");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->address.v6);
  EXPECT_EQ(a->port, 443);
}

TEST(IpAddress, LocalMeansLoopbackPrivateOrLinkLocal) {
  for (const char* local : {"127.0.0.1", "127.255.0.9", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.5",
                            "169.254.3.4", "::1", "fe80::1", "febf::1", "fd00::5", "fc00::"})
    EXPECT_TRUE(parse(local)->is_local()) << local;
  for (const char* public_ : {"8.8.8.8", "172.32.0.1", "172.15.0.1", "192.169.0.1", "::", "::2", "fec0::1", "2001:db8::1"})
    EXPECT_FALSE(parse(public_)->is_local()) << public_;
}

}  // namespace
}  // namespace brimlo::ip
