/*
 * Checks the v1 request signer against a reference built from OpenSSL HMAC-SHA256 alone. The
 * expected Authorization is the key info "nuv-auth-v1/<ak>/<date>/<expire seconds>", then the
 * signed header names joined by ';', then the hex HMAC of the canonical request. That HMAC is
 * keyed by the hex HMAC of the key info under the secret key. Further tests pin the canonical
 * path, query and header forms, the order in which the credential constructors check their
 * arguments, and the masking of secrets in text forms.
 */
#include "nuv-sdk/auth/signer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace nuv::auth {
namespace {

// Computed here with OpenSSL alone, not with the signer's helpers.
std::string ReferenceHmacHex(const std::string& key, const std::string& data) {
  // 32 bytes is the length of a SHA-256 digest.
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  std::string hex;
  char byte[3];
  for (unsigned i = 0; i < len; ++i) {
    // Each byte becomes two lowercase hex digits; the three-char buffer holds them plus the
    // terminating nul, so 32 bytes give 64 characters.
    snprintf(byte, sizeof byte, "%02x", out[i]);
    hex += byte;
  }
  return hex;
}

// Besides the signed headers, the request holds parts that must stay out of the signature: an
// Authorization query parameter, a request id, a user agent and a lowercase authorization header.
http::Request SampleRequest() {
  http::Request r;
  r.SetMethod("PUT");
  r.SetUri("/bucket/a b");
  r.SetParam("uploads", "");
  r.SetParam("x", "1:2");
  r.SetParam("Authorization", "dropped");
  r.SetHeader("Host", "yot.example:8080");
  r.SetHeader("Content-Type", "  text/plain  ");
  r.SetHeader("Content-Length", "5");
  r.SetHeader("x-nuv-date", "2023-11-14T22:13:20Z");
  r.SetHeader("x-nuv-request-id", "rid-1");
  r.SetHeader("X-Nuv-Meta-K", "a:b c");
  r.SetHeader("User-Agent", "ua");
  r.SetHeader("authorization", "old");
  return r;
}

TEST(NuvV1SignerTest, FixedTimestampGivesKnownAuthorization) {
  // The method, the escaped path, the sorted query without Authorization, then the signed headers
  // as lowercase name and trimmed, escaped value, joined by newlines with no trailing one.
  // x-nuv-date and x-nuv-meta-k are signed though the default list does not name them, while
  // x-nuv-request-id and user-agent are left out.
  const std::string canonical =
      "PUT\n"
      "/bucket/a%20b\n"
      "uploads=&x=1%3A2\n"
      "content-length:5\n"
      "content-type:text%2Fplain\n"
      "host:yot.example%3A8080\n"
      "x-nuv-date:2023-11-14T22%3A13%3A20Z\n"
      "x-nuv-meta-k:a%3Ab%20c";
  // Signed one after another on one thread: each must come out as if it were the first, whatever
  // the signer keeps from the one before.
  const struct {
    std::string ak, sk;
    int64_t timestamp;
    std::string date;
  } cases[] = {
      {"AK", "SK", 1700000000, "2023-11-14T22:13:20Z"},
      {"AK", "SK", 1700000000, "2023-11-14T22:13:20Z"},
      {"AK", "SK2", 1700000000, "2023-11-14T22:13:20Z"},
      {"AK", "SK", 1700000001, "2023-11-14T22:13:21Z"},
      {"AK2", "SK", 1700000001, "2023-11-14T22:13:21Z"},
      {"AK", "SK", 1700000000, "2023-11-14T22:13:20Z"},
  };
  for (const auto& c : cases) {
    http::Request r = SampleRequest();
    NuvCredentials credentials{c.ak, c.sk, ""};
    SignOptions options = DefaultSignOptions();
    options.Timestamp = c.timestamp;
    NuvV1Signer().Sign(r, &credentials, options);

    // 1800 is the ExpireSeconds of DefaultSignOptions, as its text form further down shows.
    const std::string key_info = "nuv-auth-v1/" + c.ak + "/" + c.date + "/1800";
    // The signing key is the 64-character hex text of the inner HMAC, used as bytes.
    const std::string signature = ReferenceHmacHex(ReferenceHmacHex(c.sk, key_info), canonical);
    EXPECT_EQ(r.Header("Authorization"),
              key_info + "/content-length;content-type;host;x-nuv-date;x-nuv-meta-k/" + signature)
        << c.ak << " " << c.sk << " " << c.timestamp;
  }
}

TEST(NuvV1SignerTest, NoSignedHeadersLeavesAnEmptyElement) {
  http::Request r;
  r.SetMethod("GET");
  NuvCredentials credentials{"AK", "SK", ""};
  // No headers to sign, timestamp 1700000000 and an expiry of 60 s.
  SignOptions options{{}, 1700000000, 60};
  NuvV1Signer().Sign(r, &credentials, options);
  const std::string key_info = "nuv-auth-v1/AK/2023-11-14T22:13:20Z/60";
  // With nothing signed the header list is empty, which leaves "//", and the canonical request is
  // the method, "/" for the empty URI and an empty query line.
  EXPECT_EQ(r.Header("Authorization"),
            key_info + "//" + ReferenceHmacHex(ReferenceHmacHex("SK", key_info), "GET\n/\n\n"));
}

TEST(NuvV1SignerTest, WithoutCredentialsLeavesRequestUnsigned) {
  http::Request r = SampleRequest();
  NuvV1Signer().Sign(r, nullptr, DefaultSignOptions());
  // With null credentials nothing is written: no Authorization is added, and the lowercase
  // "authorization" header, looked up by exact name, keeps "old".
  EXPECT_EQ(r.Header("Authorization"), "");
  EXPECT_EQ(r.Header("authorization"), "old");
}

TEST(NuvV1SignerTest, SessionTokenHeaderUnlessPresignedInQuery) {
  NuvCredentials session{"AK", "SK", "TOKEN"};
  struct Case {
    const char* query_token;  // null: no such parameter
    bool header_expected;
  } cases[] = {{nullptr, true}, {"", true}, {"TOKEN", false}};
  for (const auto& c : cases) {
    http::Request r;
    r.SetMethod("GET");
    if (c.query_token) r.SetParam("x-nuv-security-token", c.query_token);
    NuvV1Signer().Sign(r, &session, DefaultSignOptions());
    EXPECT_EQ(r.Header("x-nuv-security-token"), c.header_expected ? "TOKEN" : "");
    const std::string auth = r.Header("Authorization");
    EXPECT_EQ(auth.find("x-nuv-security-token") != std::string::npos, c.header_expected) << auth;
  }
}

TEST(CanonicalFormsTest, Paths) {
  // An empty path becomes "/", a missing leading slash is added, "//x" keeps its double slash and
  // UTF-8 bytes are escaped with uppercase hex.
  EXPECT_EQ(getCanonicalURIPath(""), "/");
  EXPECT_EQ(getCanonicalURIPath("/a b/c"), "/a%20b/c");
  EXPECT_EQ(getCanonicalURIPath("a b/c"), "/a%20b/c");
  EXPECT_EQ(getCanonicalURIPath("//x"), "//x");
  EXPECT_EQ(getCanonicalURIPath("/\xe4\xb8\xad"), "/%E4%B8%AD");
}

TEST(CanonicalFormsTest, QueryIsSortedAndLeavesOutAuthorization) {
  EXPECT_EQ(getCanonicalQueryString({}), "");
  // Authorization is dropped whatever its case, and '/' in a key is escaped, unlike in a path.
  EXPECT_EQ(getCanonicalQueryString({{"b", "2"}, {"a", ""}, {"AUTHORIZATION", "x"}, {"k/y", "v w"}}),
            "a=&b=2&k%2Fy=v%20w");
}

TEST(CanonicalFormsTest, HeadersSignedByNameOrPrefix) {
  // Names are lowercased and sorted; x-nuv-request-id is signed only when the list names it, while
  // Authorization and Other are never signed here.
  auto [lines, names] = getCanonicalHeaders(
      {{"x-nuv-request-id", "r"}, {"X-NUV-DATE", "d"}, {"Authorization", "a"}, {"Other", "o"}, {"host", "h"}},
      DEFAULT_HEADERS_TO_SIGN);
  EXPECT_EQ(lines, "host:h\nx-nuv-date:d");
  EXPECT_EQ(names, (std::vector<std::string>{"host", "x-nuv-date"}));

  auto with_id = getCanonicalHeaders({{"x-nuv-request-id", "r"}}, {"x-nuv-request-id"});
  EXPECT_EQ(with_id.first, "x-nuv-request-id:r");
}

TEST(CredentialsTest, ConstructorsCheckInOrder) {
  EXPECT_EQ(NewNuvCredentials("", "").error().Message(), "accessKeyId should not be empty");
  EXPECT_EQ(NewNuvCredentials("a", "").error().Message(), "secretKey should not be empty");
  // The session constructor checks the token before the access key, so it reports the token even
  // when all three are empty.
  EXPECT_EQ(NewSessionNuvCredentials("", "", "").error().Message(), "sessionToken should not be empty");
  EXPECT_EQ(NewSessionNuvCredentials("", "s", "t").error().Message(), "accessKeyId should not be empty");
  auto session = NewSessionNuvCredentials("a", "s", "t");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->SessionToken, "t");
}

TEST(CredentialsTest, TextFormsMaskSecrets) {
  NuvCredentials c{"AKID-VISIBLE", "SECRET-VISIBLE", "TOKEN-VISIBLE"};
  const std::string text = c.String();
  for (const char* secret : {"AKID-VISIBLE", "SECRET-VISIBLE", "TOKEN-VISIBLE"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  // The label appears only when there is a token, and never its value.
  EXPECT_NE(text.find("sessionToken: "), std::string::npos);
  EXPECT_EQ((NuvCredentials{"a", "b", ""}).String().find("sessionToken"), std::string::npos);
  EXPECT_EQ(DefaultSignOptions().String(),
            "SignOptions [\n        HeadersToSign=[content-length content-md5 content-type host];\n"
            "        Timestamp=0;\n        ExpireSeconds=1800\n    ]");
}

}  // namespace
}  // namespace nuv::auth
