#include "platform/http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace platform::http {
namespace {

std::string Describe(const Result<UrlParts>& parsed) {
  if (!parsed) return "error: " + parsed.error().Message();
  return parsed->scheme + " " + parsed->host + " " + std::to_string(parsed->port);
}

// What a thread that has parsed nothing before makes of the URL.
std::string ParsedAfresh(const std::string& url) {
  std::string out;
  std::thread([&] { out = Describe(ParseHttpUrl(url)); }).join();
  return out;
}

TEST(ParseHttpUrlTest, KnownAnswers) {
  const struct {
    std::string url, want;
  } cases[] = {
      {"http://store.example/bucket/key", "http store.example 80"},
      {"HTTPS://Store.Example:8443/b?x=1#f", "https Store.Example 8443"},
      {"http://[::1]:9000/b", "http ::1 9000"},
      {"http://user:pass@host/b", "http host 80"},
      {"http://host", "http host 80"},
      {"ftp://host/b", "error: unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsedAfresh(c.url), c.want) << c.url;
}

TEST(UrlHostTest, TheHostARequestConnectsTo) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://h/x", "h"},
      {"http://u:p@[::1]:80/", "::1"},
      {"http://%31%30.0.0.1/", "10.0.0.1"},
      {"HTTPS://Store.Example/", "Store.Example"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(UrlHost(url).value(), host) << url;
  for (const std::string url : {"http://h:99999/", "http://user@/x", "http://a b/", "h/x"}) {
    EXPECT_FALSE(UrlHost(url).has_value()) << url;
  }
}

// A thread reuses its last parse for URLs of the same origin; each answer must still be the
// one a fresh parse gives, refusals of what follows the origin included.
TEST(ParseHttpUrlTest, ReusedParsesAnswerAsFreshOnes) {
  const std::string urls[] = {
      "http://host:81/a",
      "http://host:81/b?c=d#e",
      "http://host:81/with space",
      "http://host:81/ctl\x01",
      "http://host:81/caf\xc3\xa9",
      "http://host:81?q",
      "http://host:82/a",
      "https://host:81/a",
      "http://host:81/a",
      "http://host:8x1/a",
      "http:host:81/a?u=http://host:81/a",
      "http://ho st:81/a",
  };
  for (const std::string& url : urls) {
    ASSERT_EQ(Describe(ParseHttpUrl("http://host:81/warm")), "http host 81");
    EXPECT_EQ(Describe(ParseHttpUrl(url)), ParsedAfresh(url)) << url;
  }
}

}  // namespace
}  // namespace platform::http
