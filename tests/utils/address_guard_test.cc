#include "utils/address_guard.h"

#include <gtest/gtest.h>

#include <map>

namespace utils {
namespace {

TEST(CheckInternalIPTest, PrivateRangeTable) {
  const std::pair<std::string_view, bool> cases[] = {
      {"10.1.2.3", true},       {"172.31.0.1", true},     {"192.168.0.1", true},
      {"100.127.255.255", true}, {"127.0.0.1", true},      {"172.16.0.0", true},
      {"100.64.0.0", true},     {"172.32.0.1", false},    {"172.15.255.255", false},
      {"100.128.0.1", false},   {"100.63.0.1", false},    {"127.0.0.2", false},
      {"::1", false},           {"::ffff:10.0.0.1", false}, {"example.com", false},
      {"", false},              {"8.8.8.8", false},       {"010.1.2.3", false},
  };
  for (const auto& [address, internal] : cases) EXPECT_EQ(CheckInternalIP(address), internal) << address;
}

// A resolver answering from a table, and IP literals with themselves, as the system's does.
class AddressGuardTest : public ::testing::Test {
 protected:
  AddressGuard Guard(std::string suffix = "") {
    return AddressGuard(std::move(suffix), [this](const std::string& host) -> platform::Result<std::vector<std::string>> {
      asked_.push_back(host);
      if (auto it = table_.find(host); it != table_.end()) return it->second;
      if (host.find_first_not_of("0123456789.:abcdef") == std::string::npos) return std::vector<std::string>{host};
      return platform::Fail("lookup " + host + ": Name or service not known");
    });
  }

  std::map<std::string, std::vector<std::string>> table_ = {
      {"public.test", {"203.0.113.1", "203.0.113.2", "203.0.113.3"}},
      {"private.test", {"10.0.0.5"}},
      {"mixed.test", {"10.0.0.5", "2001:db8::1", "203.0.113.9"}},
      {"loop.test", {"203.0.113.1", "::1"}},
      {"mapped.test", {"::ffff:192.168.1.1"}},
      {"mappedloop.test", {"::ffff:127.0.0.5"}},
      {"nothing.test", {}},
      {"inside.corp.test", {"10.0.0.7"}},
      {"evilcorp.test", {"10.0.0.8"}},
  };
  std::vector<std::string> asked_;
};

TEST_F(AddressGuardTest, SSRFCheckRefusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"private.test/some/path", "host: private.test has an internal address: 10.0.0.5"},
      {"HTTPS://private.test:8443/x?sig=1", "host: private.test has an internal address: 10.0.0.5"},
      {"http://169.254.169.254/latest", "host: 169.254.169.254 has an internal ip addrress: 169.254.169.254 in the resolution"},
      {"127.0.0.2", "host: 127.0.0.2 has an internal ip addrress: 127.0.0.2 in the resolution"},
      {"http://user:pw@loop.test/", "host: loop.test has an internal ip addrress: ::1 in the resolution"},
      {"http://[fe80::1]:80/", "host: fe80::1 has an internal ip addrress: fe80::1 in the resolution"},
      {"http://[ff02::1]/", "host: ff02::1 has an internal ip addrress: ff02::1 in the resolution"},
      {"http://224.0.0.1/", "host: 224.0.0.1 has an internal ip addrress: 224.0.0.1 in the resolution"},
      // Mapped IPv6 is judged as the IPv4 address it carries; unspecified addresses reach the host.
      {"http://mapped.test/", "host: mapped.test has an internal address: ::ffff:192.168.1.1"},
      {"http://[::ffff:10.1.1.1]/", "host: ::ffff:10.1.1.1 has an internal address: ::ffff:10.1.1.1"},
      {"http://mappedloop.test/", "host: mappedloop.test has an internal ip addrress: ::ffff:127.0.0.5 in the resolution"},
      {"http://0.0.0.0:8080/", "host: 0.0.0.0 has an internal ip addrress: 0.0.0.0 in the resolution"},
      {"http://[::]/", "host: :: has an internal ip addrress: :: in the resolution"},
      {"http:///path", "host is empty"},
      {"httpbin/path", "host is empty"},
      {"unknown.test", "lookup unknown.test: Name or service not known"},
      {"http://public.test:8x/", "parse url: invalid port \":8x\" after host"},
      {"http://[::1/", "parse url: missing ']' in host"},
      {"http://public.test/\n", "parse url: invalid control character in URL"},
  };
  for (const auto& [source, error] : cases) {
    auto result = Guard().SSRFCheck(source);
    ASSERT_FALSE(result.has_value()) << source;
    EXPECT_EQ(result.error().Message(), error) << source;
  }
}

TEST_F(AddressGuardTest, SSRFCheckPasses) {
  EXPECT_TRUE(Guard().SSRFCheck("public.test/bucket/object").has_value());
  EXPECT_TRUE(Guard().SSRFCheck("https://user@public.test:443/a?b=c").has_value());
  EXPECT_TRUE(Guard().SSRFCheck("http://[2001:db8::5]:80/").has_value());
  EXPECT_EQ(asked_, (std::vector<std::string>{"public.test", "public.test", "2001:db8::5"}));
}

// The host judged is the one the request reaches, as the transport reads the URL: escapes and
// other spellings of an address do not hide it. A URL the transport cannot read is never
// requested; its host as written is judged.
TEST_F(AddressGuardTest, SSRFCheckJudgesTheHostTheRequestReaches) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://%31%30.0.0.1/", "host: 10.0.0.1 has an internal address: 10.0.0.1"},
      {"http://2130706433/", "host: 127.0.0.1 has an internal address: 127.0.0.1"},
      {"http://[0:0::1]/", "host: ::1 has an internal ip addrress: ::1 in the resolution"},
      {"http://private.test:99999/", "host: private.test has an internal address: 10.0.0.5"},
  };
  for (const auto& [source, error] : cases) {
    auto result = Guard().SSRFCheck(source);
    ASSERT_FALSE(result.has_value()) << source;
    EXPECT_EQ(result.error().Message(), error) << source;
  }
}

TEST_F(AddressGuardTest, TrustedSuffixMatchesWholeNameOrAfterADot) {
  AddressGuard guard = Guard("corp.test");
  EXPECT_TRUE(guard.SSRFCheck("http://inside.corp.test/").has_value());
  EXPECT_TRUE(guard.SSRFCheck("corp.test").has_value());
  EXPECT_EQ(guard.SSRFCheck("http://evilcorp.test/").error().Message(),
            "host: evilcorp.test has an internal address: 10.0.0.8");
  EXPECT_EQ(asked_, std::vector<std::string>{"evilcorp.test"});
  auto addrs = guard.GetValidFetchAddrs("inside.corp.test:443", 3);
  ASSERT_TRUE(addrs.has_value());
  EXPECT_EQ(*addrs, std::vector<std::string>{"inside.corp.test:443"});
}

TEST_F(AddressGuardTest, GetValidFetchAddrsFiltersAndFormats) {
  struct Case {
    std::string_view host;
    int limit;
    std::vector<std::string> addrs;
  };
  const Case cases[] = {
      {"public.test", 2, {"203.0.113.1", "203.0.113.2"}},
      {"public.test:80", 5, {"203.0.113.1:80", "203.0.113.2:80", "203.0.113.3:80"}},
      {"mixed.test:443", 5, {"[2001:db8::1]:443", "203.0.113.9:443"}},
      {"mixed.test", 1, {"2001:db8::1"}},
      {"loop.test:80", 0, {"203.0.113.1:80"}},
      {"[2001:db8::7]:443", 2, {"[2001:db8::7]:443"}},
  };
  for (const Case& c : cases) {
    auto result = Guard().GetValidFetchAddrs(c.host, c.limit);
    ASSERT_TRUE(result.has_value()) << c.host << ": " << result.error().Message();
    EXPECT_EQ(*result, c.addrs) << c.host;
  }
}

TEST_F(AddressGuardTest, GetValidFetchAddrsErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"private.test:80", "no valid addrs"},
      {"mapped.test", "no valid addrs"},
      {"0.0.0.0:80", "no valid addrs"},
      {"nothing.test:80", "get empty addrs"},
      {"unknown.test:80", "lookup unknown.test: Name or service not known"},
      {":80", "host is empty"},
  };
  for (const auto& [host, error] : cases) {
    auto result = Guard().GetValidFetchAddrs(host, 3);
    ASSERT_FALSE(result.has_value()) << host;
    EXPECT_EQ(result.error().Message(), error) << host;
  }
}

TEST(SystemResolverTest, LiteralsResolveToThemselves) {
  auto v4 = SystemResolver()("127.0.0.1");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(*v4, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(SSRFCheck("http://127.0.0.1:8080/").error().Message(),
            "host: 127.0.0.1 has an internal address: 127.0.0.1");
}

}  // namespace
}  // namespace utils
