/*
 * Checks that presigned URLs made by the client are accepted by the fake store, covering key
 * encoding, expiry, virtual hosts, session tokens, custom domains, bucket names that cannot form a
 * host, and clients without keys. The Fetch helper sends each URL's path to the loopback store
 * while keeping the URL's own host in the Host header.
 */
#include <httplib.h>

#include "nuv-sdk/auth/credentials.h"
#include "nuv-sdk/services/yot/client.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

// Fetches a presigned URL from the store, sending the URL's own host.
httplib::Result Fetch(const fakes::FakeYotStore& store, const std::string& url) {
  const auto scheme_end = url.find("://") + 3;
  const auto path_start = url.find('/', scheme_end);
  const std::string host = url.substr(scheme_end, path_start - scheme_end);
  // The connection always goes to the local store; the Host header alone carries the name the URL
  // was signed for.
  httplib::Client http("127.0.0.1", store.port());
  // Without this, httplib would re-encode the already encoded path, so the store would not see the
  // path as it was generated.
  http.set_url_encode(false);
  return http.Get(url.substr(path_start), {{"Host", host}});
}

TEST_F(YotStoreTest, PresignedGetsAreAcceptedByTheStore) {
  // The key holds a space and a '+', which must be encoded differently.
  ASSERT_TRUE(client_->PutObjectFromString("b", "dir/a b+c", "listing", nullptr));

  auto url = client_->BasicGeneratePresignedUrl("b", "dir/a b+c", 36000);
  ASSERT_TRUE(url) << url.error().Message();
  // The space becomes %20 and '+' becomes %2B, while the slash in the key stays.
  EXPECT_TRUE(url->starts_with("http://" + store_.Endpoint() + "/b/dir/a%20b%2Bc?")) << *url;
  // The requested 36000-second validity appears in the query between encoded slashes.
  EXPECT_NE(url->find("%2F36000%2F"), std::string::npos) << *url;
  auto got = Fetch(store_, *url);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200) << got->body;
  EXPECT_EQ(got->body, "listing");

  // A validity of 0 falls back to 1800 seconds.
  auto standard = client_->BasicGeneratePresignedUrl("b", "dir/a b+c", 0);
  EXPECT_NE(standard->find("%2F1800%2F"), std::string::npos) << *standard;

  // A URL past its validity is refused.
  store_.SetClock([] { return static_cast<int64_t>(std::time(nullptr)) + 2000; });
  EXPECT_EQ(Fetch(store_, *standard)->status, 403);
  EXPECT_EQ(Fetch(store_, *url)->status, 200);
}

TEST_F(YotStoreTest, PresignsVirtualHostAndSessionCredentials) {
  // The store accepts this key pair only together with its token, so a URL that lacks the token
  // would be refused.
  store_.AddCredentials("sts-ak", "sts-sk", "token-1");
  auto client = MakeClient(store_.ServiceEndpoint());
  client->GetNuvClientConfig()->Credentials = std::make_shared<auth::NuvCredentials>(
      *auth::NewSessionNuvCredentials("sts-ak", "sts-sk", "token-1"));
  ASSERT_TRUE(client->PutObjectFromString("b", "k", "v", nullptr));
  auto url = client->BasicGeneratePresignedUrl("b", "k", 600);
  ASSERT_TRUE(url);
  // The service endpoint moves the bucket into the host and leaves only the key in the path,
  // keeping the port.
  EXPECT_TRUE(url->starts_with("http://b.bj.nuvyot.com:" + std::to_string(store_.port()) + "/k?"))
      << *url;
  EXPECT_NE(url->find("x-nuv-security-token=token-1"), std::string::npos);
  auto got = Fetch(store_, *url);
  EXPECT_EQ(got->status, 200) << got->body;

  // The path-style variant keeps the service host and puts the bucket in the path.
  auto path_style = client->GeneratePresignedUrlPathStyle("b", "k", 600, "", nullptr, nullptr);
  EXPECT_TRUE(path_style->starts_with("http://bj.nuvyot.com:" + std::to_string(store_.port()) + "/b/k?"));
  EXPECT_EQ(Fetch(store_, *path_style)->status, 200);
}

TEST_F(YotStoreTest, PresignTestsTheHostWithoutItsScheme) {
  // An endpoint that already names a bucket's host is a custom domain, scheme or not.
  auto client = MakeClient("https://x.bj.nuvyot.com");
  auto url = client->BasicGeneratePresignedUrl("b", "k", 60);
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("https://x.bj.nuvyot.com/k?")) << *url;

  // A bucket name containing '.' and '/' cannot be placed in a host name and is refused with the
  // message below.
  auto crafted = MakeClient("bj.nuvyot.com")->BasicGeneratePresignedUrl("evil.com/x", "k", 60);
  ASSERT_FALSE(crafted);
  EXPECT_EQ(crafted.error().Message(), "invalid bucket name for a host: evil.com/x");
  // An empty key is refused.
  EXPECT_FALSE(client->BasicGeneratePresignedUrl("b", "", 60));

  // With both keys empty the client is anonymous, and its URL ends in "?authorization".
  auto unsigned_client = NewClient("", "", store_.Endpoint());
  ASSERT_TRUE(unsigned_client);
  auto bare = (*unsigned_client)->BasicGeneratePresignedUrl("b", "k", 60);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->ends_with("?authorization")) << *bare;
  // A single key without its partner is refused; an empty access key gives the message checked
  // below.
  EXPECT_FALSE(NewClient("ak", "", store_.Endpoint()));
  EXPECT_EQ(NewClient("", "sk", store_.Endpoint()).error().Message(), "accessKeyId should not be empty");
}

}  // namespace
}  // namespace nuv::yot
