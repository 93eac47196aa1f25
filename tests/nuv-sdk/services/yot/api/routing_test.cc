/*
 * Checks how setUriAndEndpoint chooses protocol, host and path from an endpoint, a bucket context,
 * a path-style flag and a custom-domain flag. It also checks that the call refuses bucket names or
 * endpoints that could change the host. Every routing case starts from the path "/b/k" built by
 * getObjectUri, and then compares what the call rewrote. The smaller host-classification and path
 * helpers are tested on their own.
 */
#include "nuv-sdk/services/yot/api/routing.h"

#include <gtest/gtest.h>

namespace nuv::yot::api {
namespace {

struct RouteCase {
  const char* name;
  std::string endpoint;
  std::string bucket;
  bool path_style;
  bool cname;
  std::string want_protocol;
  std::string want_host;
  std::string want_uri;
};

TEST(RoutingTest, RoutesByCustomDomainPathStyleAndVirtualHost) {
  // A missing scheme becomes http, and any port is kept. A regional host with a bucket and no
  // path-style flag moves the bucket into the host and drops it from the path. An empty bucket, an
  // IP, localhost or a foreign domain keeps path style. An endpoint already in virtual-host form
  // gets its first label replaced. The CDN suffix matches in any case and, like the cname flag,
  // leaves the host as given and strips the bucket from the path.
  const std::vector<RouteCase> cases = {
      {"https regional host", "https://bj.nuvyot.com", "b", false, false, "https", "b.bj.nuvyot.com", "/k"},
      {"path style switch", "https://bj.nuvyot.com", "b", true, false, "https", "bj.nuvyot.com", "/b/k"},
      {"no bucket", "bj.nuvyot.com", "", false, false, "http", "bj.nuvyot.com", "/b/k"},
      {"ip endpoint", "10.0.0.1:8080", "b", false, false, "http", "10.0.0.1:8080", "/b/k"},
      {"localhost", "http://localhost:9000", "b", false, false, "http", "localhost:9000", "/b/k"},
      {"other domain", "s3.example.com", "b", false, false, "http", "s3.example.com", "/b/k"},
      {"virtual host endpoint, other bucket", "x.bj.nuvyot.com:81", "b", false, false, "http", "b.bj.nuvyot.com:81", "/k"},
      {"virtual host endpoint, same bucket", "x.bj.nuvyot.com", "x", false, false, "http", "x.bj.nuvyot.com", "/k"},
      {"cdn suffix in upper case", "img.CDN.NUVYOT.COM", "b", false, false, "http", "img.CDN.NUVYOT.COM", "/k"},
      {"cname switch", "files.example.com", "b", false, true, "http", "files.example.com", "/k"},
      {"regional host with port", "bj.nuvyot.com:8080", "b", false, false, "http", "b.bj.nuvyot.com:8080", "/k"},
  };
  for (const auto& c : cases) {
    http::Request request;
    // The path always names bucket "b", even when the context bucket differs, so the expected
    // paths depend only on the routing choice.
    request.SetUri(getObjectUri("b", "k"));
    ASSERT_TRUE(setUriAndEndpoint(c.cname, request, YotContext{c.bucket, c.path_style}, c.endpoint))
        << c.name;
    EXPECT_EQ(request.Protocol(), c.want_protocol) << c.name;
    EXPECT_EQ(request.Host(), c.want_host) << c.name;
    EXPECT_EQ(request.Uri(), c.want_uri) << c.name;
  }
}

TEST(RoutingTest, RefusesNamesThatWouldChangeTheHost) {
  // Characters such as '/', '@', ':', '?' and space could alter the authority once placed in the
  // host, so virtual-host routing refuses them with a client error naming the bucket.
  for (const std::string bucket : {"evil.com/", "a@b", "x:1", "b?q", "a b"}) {
    http::Request request;
    request.SetUri(getObjectUri(bucket, "k"));
    auto routed = setUriAndEndpoint(false, request, YotContext{bucket, false}, "bj.nuvyot.com");
    ASSERT_FALSE(routed) << bucket;
    EXPECT_TRUE(routed.error().IsClientError());
    EXPECT_EQ(routed.error().Message(), "invalid bucket name for a host: " + bucket);
  }
  // In the path a bucket cannot reach the host, so path style lets the service judge it.
  http::Request path_style;
  path_style.SetUri(getObjectUri("a@b", "k"));
  // An IP endpoint routes path style, as in the "ip endpoint" case, so the same name is accepted
  // here.
  EXPECT_TRUE(setUriAndEndpoint(false, path_style, YotContext{"a@b", false}, "127.0.0.1:80"));

  // Endpoints with user info, a path, a non-numeric port, a space or bracketed IPv6 are refused,
  // and so is the empty string; the message repeats the raw endpoint.
  for (const std::string endpoint : {"evil.com@bj.nuvyot.com", "h:80/x", "h:8x", "a b", "[::1]:80", ""}) {
    http::Request request;
    auto routed = setUriAndEndpoint(false, request, YotContext{"b", false}, endpoint);
    ASSERT_FALSE(routed) << endpoint;
    EXPECT_EQ(routed.error().Message(), "invalid endpoint host: " + endpoint);
  }
}

TEST(RoutingTest, HostTestsAndPaths) {
  // getCnameUri drops the first path segment: "/b" becomes "/" and "/b/a/b" becomes "/a/b", while
  // an empty path stays empty.
  EXPECT_EQ(getCnameUri("/b"), "/");
  EXPECT_EQ(getCnameUri(""), "");
  EXPECT_EQ(getCnameUri("/b/a/b"), "/a/b");
  EXPECT_TRUE(isVirtualHost("b.bj.nuvyot.com:80"));
  // The domain part is matched case-sensitively, and a 65-character bucket label is not taken as
  // virtual host.
  EXPECT_FALSE(isVirtualHost("b.bj.NUVYOT.com"));
  EXPECT_FALSE(isVirtualHost(std::string(65, 'a') + ".bj.nuvyot.com"));
  EXPECT_TRUE(isYotHost("gz.nuvyot.com"));
  EXPECT_FALSE(isYotHost("nuvyot.com"));
  EXPECT_TRUE(isIpHost("127.0.0.1:8080"));
  EXPECT_FALSE(isIpHost("localhost"));
  // Only the first label is swapped; the regional part and the port survive.
  EXPECT_EQ(replaceEndpointByBucket("b", "x.bj.nuvyot.com:81"), "b.bj.nuvyot.com:81");
  EXPECT_FALSE(needCompatibleBucketAndEndpoint("", "x.bj.nuvyot.com"));
}

}  // namespace
}  // namespace nuv::yot::api
