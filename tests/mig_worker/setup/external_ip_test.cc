/*
 * Checks how the worker picks its external IPv4 address from a list of interfaces and filters
 * single addresses, then lists the host's real interfaces.
 */
#include "mig_worker/setup/external_ip.h"

#include <gtest/gtest.h>

#include <vector>

namespace worker {
namespace {

TEST(ExternalIPTest, FirstIPv4OfAnInterfaceThatIsUpAndNotLoopback) {
  const std::vector<NetInterface> interfaces = {
      {.name = "lo", .up = true, .loopback = true, .addresses = {"127.0.0.1", "::1"}},
      {.name = "eth0", .up = false, .loopback = false, .addresses = {"10.0.0.5"}},
      {.name = "eth1", .up = true, .loopback = false, .addresses = {"fe80::1", "::ffff:192.168.7.9", "10.1.1.1"}},
  };
  EXPECT_EQ(ExternalIPFrom(interfaces).value(), "192.168.7.9");

  auto loopback_only = ExternalIPFrom({interfaces[0], interfaces[1]});
  ASSERT_FALSE(loopback_only.has_value());
  EXPECT_EQ(loopback_only.error().Message(), "connected to the network?");

  // Loopback and plain IPv6 addresses give an empty string.
  EXPECT_EQ(getIPFromAddr("127.0.0.9"), "");
  EXPECT_EQ(getIPFromAddr("2001:db8::1"), "");
  EXPECT_EQ(getIPFromAddr("172.16.0.3"), "172.16.0.3");
}

// This test relies on the host having a loopback interface.
TEST(ExternalIPTest, ListsTheHostsInterfaces) {
  auto interfaces = ListInterfaces();
  ASSERT_TRUE(interfaces.has_value()) << interfaces.error().Message();
  bool has_loopback = false;
  for (const NetInterface& iface : *interfaces) has_loopback |= iface.loopback;
  EXPECT_TRUE(has_loopback);
}

}  // namespace
}  // namespace worker
