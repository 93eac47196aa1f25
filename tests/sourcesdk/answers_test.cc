// The parsers of the services' answers, on the documented shapes and on broken ones.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sourcesdk/answers.h"
#include "sourcesdk/request.h"
#include "sourcesdk/s3_client.h"

namespace sourcesdk {
namespace {

// Each case pairs a body with the three fields ParseErrorAnswer should pull out. Both the XML and
// the JSON error shapes fill code, message and request id. A JSON body with only an "error" key
// fills the message alone. Truncated XML, plain text and an empty body leave every field empty
// rather than failing the parse.
TEST(ErrorAnswers, XmlJsonAndOtherBodies) {
  struct Case {
    const char* body;
    const char* code;
    const char* message;
    const char* request_id;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>gone</Message>"
       "<RequestId>r1</RequestId></Error>",
       "NoSuchKey", "gone", "r1"},
      {R"({"Code":"NoSuchKey","Message":"gone","RequestId":"r2","HostId":"h"})", "NoSuchKey",
       "gone", "r2"},
      {R"({"error":"no such file or directory"})", "", "no such file or directory", ""},
      {"<Error><Code>broken", "", "", ""},
      {"plain text", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    // Tags each failing expectation with the body, so the case that broke is named in the output.
    SCOPED_TRACE(c.body);
    const auto fields = ParseErrorAnswer(c.body);
    EXPECT_EQ(fields.code, c.code);
    EXPECT_EQ(fields.message, c.message);
    EXPECT_EQ(fields.request_id, c.request_id);
  }
}

// Headers are matched by the prefix passed as the second argument, in any letter case, as the
// mixed-case names here show. Only X-Amz-Meta-Owner becomes metadata: the name that is empty after
// the prefix is dropped, and so is the header with another service's prefix.
TEST(ObjectHeads, HeadersByPrefixAndBrokenValues) {
  platform::http::Headers h;
  // "12x" is not a whole number, so content_length stays empty rather than taking the leading 12.
  h.Add("Content-Length", "12x");
  // An unreadable date keeps its raw text in last_modified, while last_modified_time stays empty.
  h.Add("Last-Modified", "yesterday");
  h.Add("X-Amz-Storage-Class", "GLACIER");
  h.Add("x-amz-restore", "ongoing-request=\"true\"");
  h.Add("X-Amz-Meta-Owner", "alice");
  h.Add("x-amz-meta-", "empty name is no metadata");
  h.Add("x-obs-meta-other", "other service");
  const ObjectHead head = ParseObjectHead(h, "x-amz-");
  EXPECT_FALSE(head.content_length.has_value());
  EXPECT_EQ(head.last_modified, "yesterday");
  EXPECT_FALSE(head.last_modified_time.has_value());
  EXPECT_EQ(head.storage_class, "GLACIER");
  EXPECT_EQ(head.restore, "ongoing-request=\"true\"");
  ASSERT_EQ(head.metadata.size(), 1u);
  // The metadata name loses its prefix but keeps the case it was sent with.
  EXPECT_EQ(head.metadata[0], (std::pair<std::string, std::string>{"Owner", "alice"}));
  EXPECT_FALSE(head.cache_control.has_value());
}

// Covers an XML policy in a default namespace whose grantees declare xsi in either attribute
// order. The grantee type is read from xsi:type.
TEST(AclAnswers, XmlGrantsWithNamespacesJsonGrantsAndOssText) {
  auto xml = ParseXmlAccessControlPolicy(
      "<AccessControlPolicy xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Owner><ID>o</ID>"
      "</Owner><AccessControlList>"
      "<Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:type=\"Group\"><URI>http://acs.amazonaws.com/groups/global/AllUsers</URI></Grantee>"
      "<Permission>READ</Permission></Grant>"
      "<Grant><Grantee xsi:type=\"CanonicalUser\" xmlns:xsi=\"http://www.w3.org/2001/"
      "XMLSchema-instance\"><ID>u</ID><DisplayName>me</DisplayName></Grantee>"
      "<Permission>FULL_CONTROL</Permission></Grant></AccessControlList></AccessControlPolicy>");
  ASSERT_TRUE(xml.has_value()) << xml.error().Message();
  EXPECT_EQ(xml->owner_id, "o");
  ASSERT_EQ(xml->grants.size(), 2u);
  EXPECT_EQ(xml->grants[0].grantee_type, "Group");
  EXPECT_EQ(xml->grants[0].grantee_uri, s3::kAllUsersGroupUri);
  EXPECT_EQ(xml->grants[0].permission, "READ");
  EXPECT_EQ(xml->grants[1].grantee_id, "u");
  EXPECT_EQ(xml->grants[1].grantee_display_name, "me");

  // An empty body and a body that is not XML both fail the parse.
  EXPECT_FALSE(ParseXmlAccessControlPolicy("").has_value());
  EXPECT_FALSE(ParseXmlAccessControlPolicy("not xml").has_value());

  auto json = ParseJsonAccessControlPolicy(
      R"({"Owner":{"ID":"1"},"Grants":[{"Grantee":{"Type":"CanonicalUser","ID":"2"},)"
      R"("Permission":"FULL_CONTROL"},{"Grantee":{"Type":"Group","Canned":"AllUsers"},)"
      R"("Permission":"READ"}],"IsDefault":true})");
  ASSERT_TRUE(json.has_value());
  ASSERT_EQ(json->grants.size(), 2u);
  EXPECT_EQ(json->grants[0].grantee_id, "2");
  EXPECT_EQ(json->grants[1].grantee_canned, "AllUsers");
  // A top-level array is not a policy object, so the parse fails.
  EXPECT_FALSE(ParseJsonAccessControlPolicy("[1]").has_value());
  // A grant list of the wrong type reads as no grants rather than failing the parse.
  EXPECT_TRUE(ParseJsonAccessControlPolicy(R"({"Grants":"x"})").value().grants.empty());

  // OSS sends the canned ACL as the text of a Grant element. value_or("?") makes a failed parse
  // show up as "?" in the mismatch.
  EXPECT_EQ(ParseOssObjectAcl("<AccessControlPolicy><AccessControlList><Grant>default</Grant>"
                              "</AccessControlList></AccessControlPolicy>")
                .value_or("?"),
            "default");
}

// With "https" as the default, a text without a scheme takes it. A given scheme is lowercased, and
// user info, path and query are dropped. The port stays empty when none is written. An IPv6 host
// is stored without its brackets, and HostIsAddress holds only for IP literals.
TEST(Endpoints, SchemesHostsAndPorts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* port;
    bool address;
  };
  const Case cases[] = {
      {"ks3-cn-hk-1.ksyuncs.com", "https", "ks3-cn-hk-1.ksyuncs.com", "", false},
      {"http://ks3-cn-hk-1.ksyuncs.com/", "http", "ks3-cn-hk-1.ksyuncs.com", "", false},
      {"HTTPS://user:pw@s3.test:9000/path?q", "https", "s3.test", "9000", false},
      {"127.0.0.1:8080", "https", "127.0.0.1", "8080", true},
      {"http://[::1]:9000", "http", "::1", "9000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto ep = ParseEndpoint(c.text, "https");
    ASSERT_TRUE(ep.has_value()) << ep.error().Message();
    EXPECT_EQ(ep->scheme, c.scheme);
    EXPECT_EQ(ep->host, c.host);
    EXPECT_EQ(ep->port, c.port);
    EXPECT_EQ(ep->HostIsAddress(), c.address);
  }
  // Authority puts the brackets back around an IPv6 host before the port.
  EXPECT_EQ(ParseEndpoint("http://[::1]:9000", "https")->Authority(), "[::1]:9000");
  // These are refused: empty text, an unsupported scheme, no host, a port that is not a number,
  // and an unclosed bracket.
  for (const char* bad : {"", "ftp://host", "http://", "host:port", "http://[::1"}) {
    EXPECT_FALSE(ParseEndpoint(bad, "https").has_value()) << bad;
  }
}

TEST(ServiceCallerFailures, TransportErrorsCarryNoSecrets) {
  // A port that was free a moment ago: the connection is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads
  // back. The socket is closed without ever listening, so a connect to that port finds nothing to
  // accept.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  close(fd);
  // The credential texts are distinctive, so the error message can be searched for them below.
  auto client = s3::Client::New(
      {"AKIDSECRETID", "SECRETKEY", "us-east-1", "http://127.0.0.1:" + std::to_string(port)},
      std::make_shared<platform::http::Transport>());
  ASSERT_TRUE(client.has_value());
  auto head = client->HeadObject("bkt", "key");
  ASSERT_FALSE(head.has_value());
  // A failed connection gets no answer from the service, so it counts as a client error.
  EXPECT_TRUE(head.error().IsClientError());
  // The message names the operation and the bucket/key pair.
  EXPECT_NE(head.error().Message().find("s3 head object bkt/key"), std::string::npos);
  EXPECT_EQ(head.error().Message().find("AKIDSECRETID"), std::string::npos);
  EXPECT_EQ(head.error().Message().find("SECRETKEY"), std::string::npos);

  // This case has both an empty access key and a null transport, and creation fails.
  EXPECT_FALSE(s3::Client::New({"", "sk", "", ""}, nullptr).has_value());
}

}  // namespace
}  // namespace sourcesdk
