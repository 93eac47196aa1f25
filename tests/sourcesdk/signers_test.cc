// Every signer against the examples that the services publish, and the canonical forms of
// the services that publish none against their documented layout.
#include <gtest/gtest.h>

#include "sourcesdk/cos_signer.h"
#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"
#include "sourcesdk/kodo_signer.h"
#include "sourcesdk/v2_signer.h"
#include "sourcesdk/v4_signer.h"

namespace sourcesdk {
namespace {

Request Get(std::string host, std::string path, HeaderList headers) {
  Request r;
  r.method = "GET";
  r.endpoint = {"https", std::move(host), ""};
  r.path = std::move(path);
  r.headers = std::move(headers);
  return r;
}

struct V4Case {
  const char* name;
  V4Scheme scheme;
  V4Credentials credentials;
  Request request;
  std::string timestamp;
  std::string payload_sha256;
  std::string signed_headers;
  std::string signature;
};

TEST(V4Signer, PublishedExamples) {
  const std::string empty(kEmptyPayloadSha256);
  const V4Case cases[] = {
      {"get-vanilla", V4Scheme::Aws("service"),
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1"},
       Get("example.amazonaws.com", "/",
           {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}),
       "20150830T123600Z", empty, "host;x-amz-date",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"s3 ranged GET Object", V4Scheme::Aws("s3"),
       {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"},
       Get("examplebucket.s3.amazonaws.com", "/test.txt",
           {{"Host", "examplebucket.s3.amazonaws.com"},
            {"Range", "bytes=0-9"},
            {"x-amz-content-sha256", empty},
            {"x-amz-date", "20130524T000000Z"}}),
       "20130524T000000Z", empty, "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"tos", V4Scheme::Tos(), {"testAK", "testSK", "cn-beijing"},
       Get("examplebucket.tos-cn-beijing.volces.com", "/exampleobject",
           {{"Host", "examplebucket.tos-cn-beijing.volces.com"},
            {"x-tos-content-sha256", empty},
            {"x-tos-date", "20220101T000000Z"}}),
       "20220101T000000Z", empty, "host;x-tos-content-sha256;x-tos-date",
       "d40b66cf0054d1642843670d10fa095e1609c7896f25df217770b0abe717693b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(V4SignedHeaders(c.request), c.signed_headers);
    const std::string date = c.timestamp.substr(0, 8);
    const std::string sts =
        V4StringToSign(c.scheme, c.timestamp, V4Scope(c.scheme, date, c.credentials.region),
                       V4CanonicalRequest(c.request, c.payload_sha256));
    EXPECT_EQ(V4Signature(c.scheme, c.credentials, date, sts), c.signature);
  }
}

TEST(V4Signer, SignSetsDateHashAndAuthorizationThatRecomputes) {
  Request r = Get("examplebucket.s3.amazonaws.com", "/test.txt",
                  {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}});
  const V4Credentials creds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                            "us-east-1"};
  SignV4(V4Scheme::Aws("s3"), creds, 1369353600 /* 2013-05-24T00:00:00Z */, kEmptyPayloadSha256,
         r);
  EXPECT_EQ(FindHeader(r.headers, "x-amz-date"), "20130524T000000Z");
  EXPECT_EQ(FindHeader(r.headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  // Signing again (a retry) must not sign the previous Authorization header.
  const std::string first(FindHeader(r.headers, "Authorization"));
  SignV4(V4Scheme::Aws("s3"), creds, 1369353600, kEmptyPayloadSha256, r);
  EXPECT_EQ(FindHeader(r.headers, "Authorization"), first);
}

TEST(V4Signer, CanonicalQuerySortsAndEncodes) {
  Request r = Get("h", "/k", {{"Host", "h"}});
  r.query = {{"versionId", "a b"}, {"acl", ""}};
  EXPECT_EQ(V4CanonicalRequest(r, "UNSIGNED-PAYLOAD"),
            "GET\n/k\nacl=&versionId=a%20b\nhost:h\n\nhost\nUNSIGNED-PAYLOAD");
}

TEST(V2Signer, OssPublishedExamples) {
  const std::string sk = "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV";
  Request put = Get("oss-example.oss.aliyuncs.com", "/nelson",
                    {{"Content-MD5", "ODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM="},
                     {"Content-Type", "text/html"},
                     {"X-OSS-Meta-Author", "foo@bar.com"},
                     {"X-OSS-Magic", "abracadabra"}});
  put.method = "PUT";
  const V2Scheme oss = V2Scheme::Oss();
  const std::string sts = V2StringToSign(oss, put, "Thu, 17 Nov 2005 18:49:58 GMT",
                                         V2CanonicalResource(oss, "/oss-example/nelson", put));
  EXPECT_EQ(sts,
            "PUT\nODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM=\ntext/html\n"
            "Thu, 17 Nov 2005 18:49:58 GMT\nx-oss-magic:abracadabra\n"
            "x-oss-meta-author:foo@bar.com\n/oss-example/nelson");
  EXPECT_EQ(V2Signature(sk, sts), "26NBxoKdsyly4EDv6inkoDft/yA=");

  const Request url_form = Get("oss-example.oss.aliyuncs.com", "/oss-api.pdf", {});
  EXPECT_EQ(V2Signature(sk, V2StringToSign(oss, url_form, "1141889120",
                                           V2CanonicalResource(oss, "/oss-example/oss-api.pdf",
                                                               url_form))),
            "EwaNTn1erJGkimiJ9WmXgwnANLc=");
}

// OBS, KS3 and FDS publish the layout but no numbers: check the documented string to sign.
TEST(V2Signer, DocumentedStringToSignPerScheme) {
  struct Case {
    V2Scheme scheme;
    const char* header;
    const char* expected;
  };
  const Case cases[] = {
      {V2Scheme::Obs(), "x-obs-meta-a",
       "GET\n\n\nWed, 11 May 2022 06:25:19 GMT\nx-obs-meta-a:1\n/b/k?acl&versionId=v"},
      {V2Scheme::Ks3(), "X-Kss-Meta-A",
       "GET\n\n\nWed, 11 May 2022 06:25:19 GMT\nx-kss-meta-a:1\n/b/k?acl&versionId=v"},
      {V2Scheme::Fds(), "x-xiaomi-meta-a",
       "GET\n\n\nWed, 11 May 2022 06:25:19 GMT\nx-xiaomi-meta-a:1\n/b/k?acl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme.label);
    Request r = Get("h", "/b/k", {{c.header, "1"}, {"x-amz-other", "2"}});
    r.query = {{"versionId", "v"}, {"acl", ""}, {"unrelated", "x"}};
    EXPECT_EQ(V2StringToSign(c.scheme, r, "Wed, 11 May 2022 06:25:19 GMT",
                             V2CanonicalResource(c.scheme, "/b/k", r)),
              c.expected);
  }
}

TEST(V2Signer, SignSetsDateAndLabelledAuthorization) {
  Request r = Get("h", "/b/k", {});
  SignV2(V2Scheme::Ks3(), "AK", "SK", 1652250319, "/b/k", r);
  EXPECT_EQ(FindHeader(r.headers, "Date"), "Wed, 11 May 2022 06:25:19 GMT");
  EXPECT_EQ(FindHeader(r.headers, "Authorization"),
            "KSS AK:" + V2Signature("SK", "GET\n\n\nWed, 11 May 2022 06:25:19 GMT\n/b/k"));
}

TEST(CosSigner, PublishedSignKeyAndDocumentedStrings) {
  EXPECT_EQ(cos::SignKey("BQYIM75p8x0iWVFSIgqEKwFprpRSVHlz", "1557989151;1557996351"),
            "eb2519b498b02ac213cb1f3d1a3d27a3b3c9bc5f");
  Request r = Get("examplebucket-1250000000.cos.ap-beijing.myqcloud.com", "/exampleobject",
                  {{"Host", "examplebucket-1250000000.cos.ap-beijing.myqcloud.com"},
                   {"Range", "bytes=0-9"}});
  r.query = {{"acl", ""}};
  const std::string http = cos::HttpString(r, "/exampleobject");
  EXPECT_EQ(http,
            "get\n/exampleobject\nacl=\n"
            "host=examplebucket-1250000000.cos.ap-beijing.myqcloud.com&range=bytes%3D0-9\n");
  EXPECT_EQ(cos::StringToSign("1557989151;1557996351", http),
            "sha1\n1557989151;1557996351\n" + HexEncode(Sha1(http)) + "\n");
  cos::Sign("AKID", "BQYIM75p8x0iWVFSIgqEKwFprpRSVHlz", 1557989151, 7200, "/exampleobject", r);
  const std::string expected_sig =
      HexEncode(HmacSha1("eb2519b498b02ac213cb1f3d1a3d27a3b3c9bc5f",
                         cos::StringToSign("1557989151;1557996351", http)));
  EXPECT_EQ(FindHeader(r.headers, "Authorization"),
            "q-sign-algorithm=sha1&q-ak=AKID&q-sign-time=1557989151;1557996351&q-key-time="
            "1557989151;1557996351&q-header-list=host;range&q-url-param-list=acl&q-signature=" +
                expected_sig);
}

TEST(KodoSigner, PublishedPrivateUrlAndManagementToken) {
  const kodo::Mac mac{"MY_ACCESS_KEY", "MY_SECRET_KEY"};
  EXPECT_EQ(kodo::Sign(mac, "http://78re52.com1.z0.glb.clouddn.com/resource/flower.jpg?e=1451491200"),
            "438dd8pXocjYuF-6dTcKMtETB2g=");
  EXPECT_EQ(kodo::SignPrivateUrl(mac, "http://78re52.com1.z0.glb.clouddn.com/resource/flower.jpg",
                                 1451491200),
            "http://78re52.com1.z0.glb.clouddn.com/resource/flower.jpg?e=1451491200"
            "&token=MY_ACCESS_KEY:438dd8pXocjYuF-6dTcKMtETB2g=");
  EXPECT_EQ(kodo::QBoxAuthorization(mac, "/stat/YjprZXk=", ""),
            "QBox MY_ACCESS_KEY:" + kodo::Sign(mac, "/stat/YjprZXk=\n"));
}

TEST(Encoding, UriEncodeDatesAndBase64) {
  EXPECT_EQ(UriEncode("a b+c/d~é", true), "a%20b%2Bc/d~%C3%A9");
  EXPECT_EQ(UriEncode("a/b", false), "a%2Fb");
  EXPECT_EQ(FormatHttpDate(1652250319), "Wed, 11 May 2022 06:25:19 GMT");
  EXPECT_EQ(ParseHttpDate("Wed, 11 May 2022 06:25:19 GMT"), 1652250319);
  EXPECT_EQ(ParseHttpDate("Wed, 11 May 2022 06:25:19"), std::nullopt);
  EXPECT_EQ(FormatIso8601Basic(1440938160), "20150830T123600Z");
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8=");
}

}  // namespace
}  // namespace sourcesdk
