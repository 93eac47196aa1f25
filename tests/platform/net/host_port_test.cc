#include "platform/net/host_port.h"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

// The two splits differ only where a port after "[v6]:" holds a colon.
TEST(SplitHostPortTest, Table) {
  struct Case {
    std::string_view text;
    HostPort any;
    HostPort no_colon;
  };
  const Case cases[] = {
      {"h:80", {"h", "80"}, {"h", "80"}},
      {"h", {"h", ""}, {"h", ""}},
      {"h:", {"h", ""}, {"h", ""}},
      {":80", {"", "80"}, {"", "80"}},
      {"::1", {"::1", ""}, {"::1", ""}},
      {"a:b:c", {"a:b:c", ""}, {"a:b:c", ""}},
      {"[::1]:443", {"::1", "443"}, {"::1", "443"}},
      {"[::1]", {"[::1]", ""}, {"[::1]", ""}},
      {"[::1]x", {"[::1]x", ""}, {"[::1]x", ""}},
      {"[::1", {"[::1", ""}, {"[::1", ""}},
      {"[::1]:1:2", {"::1", "1:2"}, {"[::1]:1:2", ""}},
  };
  for (const Case& c : cases) {
    const HostPort any = SplitHostPort(c.text);
    const HostPort strict = SplitHostPort(c.text, BracketedPort::kNoColon);
    EXPECT_EQ(any.host, c.any.host) << c.text;
    EXPECT_EQ(any.port, c.any.port) << c.text;
    EXPECT_EQ(strict.host, c.no_colon.host) << c.text;
    EXPECT_EQ(strict.port, c.no_colon.port) << c.text;
  }
}

TEST(ParseDialAddressTest, HostAndPortBothRequired) {
  const std::pair<std::string_view, DialAddress> parsed[] = {
      {"agent:8080", {"agent", 8080}},
      {"[::1]:1", {"::1", 1}},
      {"::1:65535", {"::1", 65535}},
      {":9", {"", 9}},
  };
  for (const auto& [text, want] : parsed) {
    auto got = ParseDialAddress(text);
    ASSERT_TRUE(got) << text << ": " << got.error().Message();
    EXPECT_EQ(got->host, want.host) << text;
    EXPECT_EQ(got->port, want.port) << text;
  }
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"agent", "address agent: missing port in address"},
      {"agent:", "address agent:: invalid port"},
      {"agent:0", "address agent:0: invalid port"},
      {"agent:65536", "address agent:65536: invalid port"},
      {"agent:80x", "address agent:80x: invalid port"},
      {"agent:-1", "address agent:-1: invalid port"},
  };
  for (const auto& [text, error] : refused) {
    auto got = ParseDialAddress(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().Message(), error);
  }
}

TEST(JoinHostPortTest, BracketsWhatHoldsAColon) {
  EXPECT_EQ(JoinHostPort("::1", "443"), "[::1]:443");
  EXPECT_EQ(JoinHostPort("h", 80), "h:80");
  EXPECT_EQ(BracketedHost("2001:db8::1"), "[2001:db8::1]");
  EXPECT_EQ(BracketedHost("10.0.0.1"), "10.0.0.1");
}

}  // namespace
}  // namespace platform::net
