#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "platform/net/ip_address.h"
#include "platform/net/resolver.h"
#include "platform/net/socket_address.h"

namespace platform::net {
namespace {

// A literal keeps the family it was written in: the connection step compares these texts
// with the socket addresses libcurl connects to.
TEST(CanonicalIpTextTest, Table) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"::FFFF:10.0.0.1", "::ffff:10.0.0.1"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"::1", "::1"},
      {"010.0.0.1", std::nullopt},
      {"h.test", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(CanonicalIpText(text), want) << text;
}

TEST(SocketAddressTest, TextAndPortOfEitherFamily) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(8080);
  ASSERT_EQ(inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr), 1);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(443);
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:192.0.2.7", &v6.sin6_addr), 1);
  EXPECT_EQ(SocketAddressText(reinterpret_cast<const sockaddr*>(&v4)), "192.0.2.7");
  EXPECT_EQ(SocketAddressPort(reinterpret_cast<const sockaddr*>(&v4)), 8080);
  EXPECT_EQ(SocketAddressText(reinterpret_cast<const sockaddr*>(&v6)), "::ffff:192.0.2.7");
  EXPECT_EQ(SocketAddressPort(reinterpret_cast<const sockaddr*>(&v6)), 443);
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_EQ(SocketAddressText(&other), "");
}

TEST(ResolverTest, LiteralsGiveThemselves) {
  EXPECT_EQ(LookupHost("127.0.0.1").value(), std::vector<std::string>{"127.0.0.1"});
  auto tcp = ResolveTcp("127.0.0.1", 8080);
  ASSERT_TRUE(tcp) << tcp.error().Message();
  EXPECT_EQ(SocketAddressText(tcp->get()->ai_addr), "127.0.0.1");
  EXPECT_EQ(SocketAddressPort(tcp->get()->ai_addr), 8080);
  EXPECT_EQ(tcp->get()->ai_next, nullptr);
}

}  // namespace
}  // namespace platform::net
