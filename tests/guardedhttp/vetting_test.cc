#include <gtest/gtest.h>

#include <map>

#include "guardedhttp/address.h"
#include "guardedhttp/client.h"
#include "guardedhttp/whitelist.h"
#include "guardedhttp/wildcard.h"

namespace guardedhttp {
namespace {

// A star matches any run, including an empty one, and the pattern must cover the whole text.
// Matching is case-sensitive. "*.example.org" fails on bare example.org because the dot is
// literal. "abcabd" against "*abd" needs the star to move past the first "ab". The many-star case
// must end in a plain false.
TEST(WildcardTest, MatchesWholeTextWithStarsAsAnyRun) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"a.example.org", "*.example.org", true},
      {"a.b.example.org", "*.example.org", true},
      {"example.org", "*.example.org", false},
      {"", "*", true},
      {"anything", "*", true},
      {"", "", true},
      {"a", "", false},
      {"A.example.org", "a.example.org", false},
      {"img-7.cdn.example.org", "img-*.cdn.*.org", true},
      {"img.cdn.example.org", "img-*.cdn.*.org", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*c", false},
      {"abcabd", "*abd", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchStringWithWildcard(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
  }
}

// "*", "*.*", "**.." and ".*" are all dropped as over-broad, and so are the other three wildcard
// entries before "*.example.org". Entries lists the exact name before the kept wildcard, although
// they were added in the opposite order.
TEST(WhitelistTest, DropsOverBroadWildcardsAndKeepsTheRest) {
  Whitelist list;
  list.Add({"*", "*.*", "**..", ".*", "*.nuvcloud.com", "*.nuvcloudXcom", "*.nuv-inner.net", "*.example.org",
            "files.example.com"});
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"files.example.com", "*.example.org"}));
  EXPECT_TRUE(list.Contains("files.example.com"));
  EXPECT_TRUE(list.Contains("a.example.org"));
  EXPECT_FALSE(list.Contains("example.org"));
  EXPECT_FALSE(list.Contains("other.example.com"));
}

TEST(AddressTest, PrivateIPTable) {
  struct Case {
    const char* ip;
    bool is_private;
  };
  const Case cases[] = {
      {"10.0.0.1", true},         {"::ffff:10.0.0.1", true},   {"172.16.0.1", true},
      {"172.31.255.255", true},   {"172.32.0.1", false},       {"192.168.1.5", true},
      {"100.64.0.1", true},       {"100.127.255.255", true},   {"100.128.0.1", false},
      {"192.0.0.8", true},        {"192.0.1.1", false},        {"127.0.0.2", true},
      {"169.254.169.254", true},  {"255.255.255.255", true},   {"0.0.0.0", true},
      {"::1", true},              {"fe80::1", true},           {"::", true},
      {"fd00::1", false},         {"2001:db8::1", false},      {"8.8.8.8", false},
      {"::ffff:8.8.8.8", false},
  };
  for (const Case& c : cases) {
    auto got = isPrivateIP(c.ip);
    ASSERT_TRUE(got.has_value()) << c.ip;
    EXPECT_EQ(*got, c.is_private) << c.ip;
  }
  // Text that is not an address yields an error rather than false.
  auto bad = isPrivateIP("example.org");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "example.org is not a valid IP address");
}

// Square brackets are stripped from an IPv6 host, and a missing port gives an empty port. A bare
// "::1" is taken wholly as a host. Joining adds brackets only for IPv6.
TEST(AddressTest, SplitsAndJoinsHostAndPort) {
  EXPECT_EQ(SplitHostPort("h:80").host, "h");
  EXPECT_EQ(SplitHostPort("h:80").port, "80");
  EXPECT_EQ(SplitHostPort("[::1]:443").host, "::1");
  EXPECT_EQ(SplitHostPort("[::1]:443").port, "443");
  EXPECT_EQ(SplitHostPort("h").host, "h");
  EXPECT_EQ(SplitHostPort("h").port, "");
  EXPECT_EQ(SplitHostPort("::1").host, "::1");
  EXPECT_EQ(JoinHostPort("::1", "443"), "[::1]:443");
  EXPECT_EQ(JoinHostPort("1.2.3.4", "80"), "1.2.3.4:80");
}

class VettingTest : public ::testing::Test {
 protected:
  VettingTest() : client_(ClientSettings{}) {
    client_.SetLookupHost([this](const std::string& host) -> platform::Result<std::vector<std::string>> {
      auto it = dns_.find(host);
      if (it == dns_.end()) return platform::Fail("lookup " + host + ": no such host");
      return it->second;
    });
  }
  std::map<std::string, std::vector<std::string>> dns_ = {
      {"internal.test", {"192.168.1.5"}},
      {"mixed.test", {"10.0.0.7", "203.0.113.9", "::1", "2001:db8::5"}},
  };
  Client client_;
};

TEST_F(VettingTest, ValidHostByMode) {
  client_.SetWhitelist({"files.test", "*.cdn.test"});
  struct Case {
    Mode mode;
    const char* host;
    bool valid;
  };
  const Case cases[] = {
      {Mode::Add, "files.test", true},      {Mode::Add, "a.cdn.test", true},  {Mode::Add, "8.8.8.8", true},
      {Mode::Add, "10.1.2.3", false},       {Mode::Add, "other.test", false}, {Mode::Limit, "files.test", true},
      {Mode::Limit, "8.8.8.8", false},      {Mode::Unlimit, "10.1.2.3", true}, {Mode::Unlimit, "x.test", true},
      {static_cast<Mode>(7), "files.test", false},
  };
  for (const Case& c : cases) {
    client_.SetMode(c.mode);
    EXPECT_EQ(client_.isValidHost(c.host), c.valid) << static_cast<int>(c.mode) << " " << c.host;
  }
}

TEST_F(VettingTest, ValidAddrsKeepsOnlyAddressesThatPass) {
  client_.SetMode(Mode::Add);
  EXPECT_EQ(client_.getValidAddrs("8.8.8.8:80").value(), std::vector<std::string>{"8.8.8.8:80"});
  EXPECT_EQ(client_.getValidAddrs("mixed.test:443").value(),
            (std::vector<std::string>{"203.0.113.9:443", "[2001:db8::5]:443"}));
  EXPECT_EQ(client_.getValidAddrs("mixed.test").value(), (std::vector<std::string>{"203.0.113.9", "2001:db8::5"}));
  // If every address is private, the result is an empty list and still a success. A lookup failure
  // instead comes back as an error with the lookup text.
  EXPECT_TRUE(client_.getValidAddrs("internal.test:80").value().empty());
  auto unknown = client_.getValidAddrs("nowhere.test:80");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "lookup nowhere.test: no such host");

  client_.SetMode(Mode::Limit);
  client_.SetWhitelist({"203.0.113.9"});
  EXPECT_EQ(client_.getValidAddrs("mixed.test:443").value(), std::vector<std::string>{"203.0.113.9:443"});
}

}  // namespace
}  // namespace guardedhttp
