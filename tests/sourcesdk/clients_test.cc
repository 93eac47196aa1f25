// Each source client against a loopback fake of its service that checks the exact request
// (host, path, query, headers) and recomputes its signature from the documented layout.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <mutex>

#include "fake_server.h"
#include "signature_checks.h"
#include "sourcesdk/cos_client.h"
#include "sourcesdk/fds_client.h"
#include "sourcesdk/kodo_client.h"
#include "sourcesdk/ks3_client.h"
#include "sourcesdk/obs_client.h"
#include "sourcesdk/oss_client.h"
#include "sourcesdk/service_caller.h"
#include "sourcesdk/tos_client.h"

namespace sourcesdk {
namespace {

using testing::ExpectedV2Authorization;
using testing::FakeServer;

// Fixed credentials that the fake server uses to recompute every signature.
constexpr const char* kAk = "AKIDTESTACCESSKEY";
// The slash and the plus test how the secret is handled in HMAC keys.
constexpr const char* kSk = "TestSecretKey/With+Symbols";
// The key holds a space, a plus and a non-ASCII letter, so that encoding differences show.
constexpr const char* kKey = "dir/a b+é.txt";
// The percent-encoded path of kKey. Slashes are kept, the space and plus are escaped, and é is
// escaped as its UTF-8 bytes.
constexpr const char* kEncodedKey = "/dir/a%20b%2B%C3%A9.txt";

// Neither key, nor the Authorization value, may reach an error text.
void ExpectNoSecrets(const platform::Error& error, const std::string& authorization = "") {
  EXPECT_EQ(error.Message().find(kAk), std::string::npos) << error.Message();
  EXPECT_EQ(error.Message().find(kSk), std::string::npos) << error.Message();
  // An empty value skips the check, as in the Kodo test, which passes no header.
  if (!authorization.empty()) {
    // Only the last 12 characters of the header are searched for. The header must be at least 12
    // characters long, or substr throws.
    EXPECT_EQ(error.Message().find(authorization.substr(authorization.size() - 12)),
              std::string::npos);
  }
}

std::string ReadBody(platform::http::Response& response) {
  // Reads at most 1 MiB. A read error records a failure and yields an empty string.
  auto body = ReadAll(*response.body, 1 << 20);
  EXPECT_TRUE(body.has_value());
  return body.value_or("");
}

// Each test installs a single handler with Serve before it builds a client. The handler runs on
// the server's threads while the test thread waits on the client.
class SourceClients : public ::testing::Test {
 protected:
  // Handler for every method and path; records the Authorization header last seen.
  void Serve(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    // The header is stored under mu_, because the handler runs on a server thread while
    // LastAuthorization reads it from the test thread.
    auto wrapped = [this, handler](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        last_authorization_ = req.get_header_value("Authorization");
      }
      handler(req, res);
    };
    // The ".*" pattern matches every path. In cpp-httplib, HEAD requests reach the GET handler,
    // which serves the HeadObject calls. Start comes after the routes are registered.
    fake_.server().Get(".*", wrapped);
    fake_.server().Post(".*", wrapped);
    fake_.Start();
  }
  // Pairs the given host name with the fake's port.
  std::string Endpoint(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(fake_.port());
  }
  std::string LastAuthorization() {
    std::lock_guard lock(mu_);
    return last_authorization_;
  }
  // Answers with a 403 XML error unless the check passed.
  static bool Refuse(bool ok, httplib::Response& res) {
    // Returns true once it has written the refusal, so the handler must return at once. False lets
    // the handler go on to answer.
    if (ok) return false;
    res.status = 403;
    // If a signature check fails, this error's code and message reach the client's error.
    res.set_content(
        "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code><Message>bad "
        "signature</Message><RequestId>r-1</RequestId></Error>",
        "application/xml");
    return true;
  }

  FakeServer fake_;
  std::shared_ptr<platform::http::Transport> transport_ = testing::LoopbackTransport();
  // Guards last_authorization_.
  std::mutex mu_;
  std::string last_authorization_;
};

TEST_F(SourceClients, Ks3SignsVirtualHostRequestsAndReadsAcl) {
  // KS3 is addressed virtual-host style: the bucket is in the Host header, and the path holds only
  // the encoded key.
  const std::string host = "bkt.ks3-cn-beijing.test:" + std::to_string(fake_.port());
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    const bool acl = req.has_param("acl");
    // The signed resource carries the bucket as well as the key, plus "?acl" for the ACL
    // subresource.
    const std::string resource = std::string("/bkt") + kEncodedKey + (acl ? "?acl" : "");
    // Checks the Host, the target and a V2 Authorization built with the "KSS" scheme and the
    // "x-kss-" header prefix.
    if (Refuse(req.get_header_value("Host") == host &&
                   req.target == std::string(kEncodedKey) + (acl ? "?acl" : "") &&
                   req.get_header_value("Authorization") ==
                       ExpectedV2Authorization(req, "KSS", "x-kss-", kAk, kSk, resource),
               res)) {
      return;
    }
    if (acl) {
      res.set_content(
          "<AccessControlPolicy><Owner><ID>o</ID><DisplayName>me</DisplayName></Owner>"
          "<AccessControlList><Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/"
          "XMLSchema-instance\" xsi:type=\"Group\"><URI>http://acs.ksyun.com/groups/global/"
          "AllUsers</URI></Grantee><Permission>READ</Permission></Grant></AccessControlList>"
          "</AccessControlPolicy>",
          "application/xml");
      return;
    }
    res.set_header("x-kss-meta-owner", "alice");
    res.set_header("Last-Modified", "Wed, 11 May 2022 06:25:19 GMT");
    res.set_content("hello", "text/plain");
  });
  auto client = ks3::Client::New({kAk, kSk, Endpoint("ks3-cn-beijing.test")}, transport_);
  ASSERT_TRUE(client.has_value()) << client.error().Message();

  auto head = client->HeadObject("bkt", kKey);
  ASSERT_TRUE(head.has_value()) << head.error().Message();
  // The length 5 comes from the body "hello".
  EXPECT_EQ(head->content_length, 5);
  EXPECT_EQ(head->content_type, "text/plain");
  // Last-Modified parsed into seconds since the Unix epoch.
  EXPECT_EQ(head->last_modified_time, 1652250319);
  ASSERT_EQ(head->metadata.size(), 1u);
  EXPECT_EQ(head->metadata[0].second, "alice");
  // No storage-class header, so the field is empty rather than an empty string.
  EXPECT_FALSE(head->storage_class.has_value());

  auto acl = client->GetObjectAcl("bkt", kKey);
  ASSERT_TRUE(acl.has_value()) << acl.error().Message();
  ASSERT_EQ(acl->grants.size(), 1u);
  EXPECT_EQ(acl->grants[0].grantee_type, "Group");
  EXPECT_EQ(acl->grants[0].grantee_uri, ks3::kAllUsersGroupUri);
  EXPECT_EQ(acl->grants[0].permission, "READ");
}

TEST_F(SourceClients, ErrorAnswersBecomeServiceErrorsWithoutSecrets) {
  // Every request is refused. The body leaks the access key and a StringToSign element, so the
  // test can check that both are kept out of the error text.
  Serve([&](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(std::string("<Error><Code>AccessDenied</Code><Message>key ") + kAk +
                        " is not allowed</Message><RequestId>req-7</RequestId>"
                        "<StringToSign>GET</StringToSign></Error>",
                    "application/xml");
  });
  auto client = ks3::Client::New({kAk, kSk, Endpoint("ks3.test")}, transport_);
  ASSERT_TRUE(client.has_value());
  // The ACL read and the object read are both expected to give the same service error.
  for (const auto& error : {client->GetObjectAcl("bkt", kKey).error(),
                            client->GetObject("bkt", kKey).error()}) {
    ASSERT_TRUE(error.IsServiceError()) << error.Message();
    EXPECT_EQ(error.ServiceFields()->status_code, 403);
    EXPECT_EQ(error.ServiceFields()->code, "AccessDenied");
    EXPECT_EQ(error.ServiceFields()->request_id, "req-7");
    EXPECT_NE(error.Message().find("status 403, code AccessDenied"), std::string::npos);
    EXPECT_EQ(error.Message().find("StringToSign"), std::string::npos);
    // LastAuthorization gives the header the client actually sent, so the tail of its signature
    // can be searched for.
    ExpectNoSecrets(error, LastAuthorization());
  }
  // A HEAD error has no body: the status still tells.
  auto head = client->HeadObject("bkt", kKey);
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().ServiceFields()->status_code, 403);
}

TEST_F(SourceClients, CosSignsWithQSignAndReadsHeadersAndAcl) {
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    // The COS Authorization value is a list of key=value pairs joined by "&".
    auto p = testing::Params(req.get_header_value("Authorization"), '&');
    const bool acl = req.has_param("acl");
    const std::string key_time = p["q-key-time"];
    // Signed headers are host and, when sent, range. They are joined by "&" with URI-encoded
    // values, and header_list names them joined by ";".
    std::string headers = "host=" + UriEncode(req.get_header_value("Host"), false);
    std::string header_list = "host";
    if (req.has_header("Range")) {
      headers += "&range=" + UriEncode(req.get_header_value("Range"), false);
      header_list += ";range";
    }
    // The HTTP string is the lowercase method, the raw key path, the parameters ("acl=" or empty)
    // and the headers, each line ending in a newline.
    const std::string http = testing::Lower(req.method) + "\n/" + kKey + "\n" +
                             (acl ? "acl=" : "") + "\n" + headers + "\n";
    // The string to sign is "sha1", the key time, and the hex SHA-1 of the HTTP string.
    const std::string sts = "sha1\n" + key_time + "\n" + HexEncode(Sha1(http)) + "\n";
    // The sign key is the hex HMAC-SHA1 of the secret over the key time. The signature is the hex
    // HMAC-SHA1 of the sign key over the string to sign.
    const std::string sig = HexEncode(HmacSha1(HexEncode(HmacSha1(kSk, key_time)), sts));
    if (Refuse(p["q-sign-algorithm"] == "sha1" && p["q-ak"] == kAk &&
                   p["q-header-list"] == header_list &&
                   p["q-url-param-list"] == (acl ? "acl" : "") && p["q-signature"] == sig &&
                   req.target == std::string(kEncodedKey) + (acl ? "?acl" : ""),
               res)) {
      return;
    }
    if (acl) {
      res.set_content(
          "<AccessControlPolicy><AccessControlList><Grant><Grantee "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xsi:type=\"CanonicalUser\"><ID>qcs::cam::uin/1:uin/1</ID><DisplayName>me"
          "</DisplayName></Grantee><Permission>FULL_CONTROL</Permission></Grant>"
          "</AccessControlList></AccessControlPolicy>",
          "application/xml");
      return;
    }
    // cpp-httplib answers a Range itself, with 206 and Content-Range.
    res.set_header("X-Cos-Storage-Class", "DEEP_ARCHIVE");
    res.set_header("X-Cos-Restore", "ongoing-request=\"true\"");
    res.set_content("hello", "text/plain");
  });
  auto client = cos::Client::New({kAk, kSk, Endpoint("127.0.0.1")}, transport_);
  ASSERT_TRUE(client.has_value());

  auto head = client->HeadObject(kKey);
  ASSERT_TRUE(head.has_value()) << head.error().Message();
  EXPECT_EQ(head->headers.Get("X-Cos-Storage-Class"), "DEEP_ARCHIVE");
  EXPECT_EQ(head->storage_class, "DEEP_ARCHIVE");
  EXPECT_EQ(head->restore, "ongoing-request=\"true\"");

  // A range of 1-3 over "hello" returns "ell" with Content-Range "bytes 1-3/5".
  auto part = client->GetObject(kKey, "bytes=1-3");
  ASSERT_TRUE(part.has_value()) << part.error().Message();
  EXPECT_EQ(part->status_code, 206);
  EXPECT_EQ(part->headers.Get("Content-Range"), "bytes 1-3/5");
  EXPECT_EQ(ReadBody(*part), "ell");

  auto acl = client->GetObjectAcl(kKey);
  ASSERT_TRUE(acl.has_value()) << acl.error().Message();
  ASSERT_EQ(acl->grants.size(), 1u);
  EXPECT_EQ(acl->grants[0].grantee_type, "CanonicalUser");
  EXPECT_EQ(acl->grants[0].grantee_display_name, "me");
}

TEST_F(SourceClients, ObsReadsMetadataAndRanges) {
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    // OBS is also addressed virtual-host style, and its V2 signature uses the "OBS" scheme and the
    // "x-obs-" header prefix.
    if (Refuse(req.get_header_value("Host") ==
                       "bkt.obs.test:" + std::to_string(fake_.port()) &&
                   req.get_header_value("Authorization") ==
                       ExpectedV2Authorization(req, "OBS", "x-obs-", kAk, kSk,
                                               std::string("/bkt") + kEncodedKey),
               res)) {
      return;
    }
    res.set_header("x-obs-storage-class", "COLD");
    res.set_header("x-obs-restore",
                   "ongoing-request=\"false\", expiry-date=\"Mon, 2 Jan 2006 15:04:05 GMT\"");
    res.set_header("Cache-Control", "no-cache");
    res.set_content("hello", "text/plain");  // a Range is answered by cpp-httplib itself
  });
  auto client = obs::Client::New({kAk, kSk, Endpoint("obs.test")}, transport_);
  ASSERT_TRUE(client.has_value());
  auto head = client->HeadObject("bkt", kKey);
  ASSERT_TRUE(head.has_value()) << head.error().Message();
  EXPECT_EQ(head->storage_class, "COLD");
  EXPECT_EQ(head->restore,
            "ongoing-request=\"false\", expiry-date=\"Mon, 2 Jan 2006 15:04:05 GMT\"");
  // A lowercase name finds the header sent as Cache-Control.
  EXPECT_EQ(head->headers.Values("cache-control"), std::vector<std::string>{"no-cache"});
  EXPECT_EQ(head->content_length, 5);

  // A range of 0-1 gives the 2 bytes "he", and content_length is the length of the part, not of
  // the whole object.
  auto part = client->GetObject("bkt", kKey, "bytes=0-1");
  ASSERT_TRUE(part.has_value()) << part.error().Message();
  EXPECT_EQ(part->status_code, 206);
  EXPECT_EQ(part->content_length, 2);
  EXPECT_EQ(ReadBody(*part), "he");
  // OBS transfers give up after 300 seconds without progress.
  EXPECT_EQ(obs::TransportSettings().no_progress_timeout, std::chrono::seconds(300));
}

// Unlike KS3, OSS signs the key as written, not percent-encoded.
TEST_F(SourceClients, OssSignsTheRawKeyRestoresAndReadsAcl) {
  std::atomic<int> restores{0};
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    std::string resource = std::string("/bkt/") + kKey;
    if (req.has_param("restore")) resource += "?restore";
    if (req.has_param("acl")) resource += "?acl";
    if (Refuse(req.get_header_value("Authorization") ==
                   ExpectedV2Authorization(req, "OSS", "x-oss-", kAk, kSk, resource),
               res)) {
      return;
    }
    if (req.has_param("restore")) {
      // The first restore is accepted with 202, and every later one gets 409. The counter is
      // atomic because it is changed on a server thread.
      if (restores++ == 0) {
        res.status = 202;
      } else {
        res.status = 409;
        res.set_content(
            "<Error><Code>RestoreAlreadyInProgress</Code><Message>The restore operation is in "
            "progress.</Message></Error>",
            "application/xml");
      }
      return;
    }
    if (req.has_param("acl")) {
      res.set_content(
          "<AccessControlPolicy><Owner><ID>1</ID></Owner><AccessControlList><Grant>"
          "public-read-write</Grant></AccessControlList></AccessControlPolicy>",
          "application/xml");
      return;
    }
    res.set_header("X-Oss-Storage-Class", "Archive");
    res.set_header("Content-Md5", "XUFAKrxLKna5cZ2REBfFkg==");
    res.set_content("hello", "text/plain");
  });
  auto client = oss::Client::New({kAk, kSk, Endpoint("oss.test")}, transport_);
  ASSERT_TRUE(client.has_value());
  // OpenBucket refuses this name.
  EXPECT_FALSE(client->OpenBucket("Bad_Name").has_value());
  auto bucket = client->OpenBucket("bkt");
  ASSERT_TRUE(bucket.has_value());

  auto head = bucket->GetObjectDetailedMeta(kKey);
  ASSERT_TRUE(head.has_value()) << head.error().Message();
  EXPECT_EQ(head->headers.Get("X-Oss-Storage-Class"), "Archive");
  EXPECT_EQ(head->headers.Get("Content-Md5"), "XUFAKrxLKna5cZ2REBfFkg==");
  // No restore header was sent, so none is reported.
  EXPECT_FALSE(head->headers.Has("X-Oss-Restore"));

  EXPECT_TRUE(bucket->RestoreObject(kKey).has_value());
  auto again = bucket->RestoreObject(kKey);
  ASSERT_FALSE(again.has_value());
  // The 409 error fields are read from the XML body.
  EXPECT_EQ(again.error().ServiceFields()->status_code, 409);
  EXPECT_EQ(again.error().ServiceFields()->code, "RestoreAlreadyInProgress");

  // The canned ACL text is returned as is.
  EXPECT_EQ(bucket->GetObjectACL(kKey).value_or(""), "public-read-write");
}

TEST_F(SourceClients, TosSignsWithTos4AndRestoresWithAJsonBody) {
  std::string restore_body;
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    const testing::V4Names names{"TOS4-HMAC-SHA256", "x-tos-", "", "tos", "request"};
    // The x-tos-content-sha256 header must equal the hex SHA-256 of the body. The Authorization
    // header is checked with the TOS4-HMAC-SHA256 names and the cn-beijing region.
    if (Refuse(req.get_header_value("Host") == "bkt.tos.test:" + std::to_string(fake_.port()) &&
                   req.get_header_value("x-tos-content-sha256") == HexEncode(Sha256(req.body)) &&
                   req.get_header_value("Authorization") ==
                       testing::ExpectedV4Authorization(req, names, kAk, kSk, "cn-beijing"),
               res)) {
      return;
    }
    if (req.has_param("restore")) {
      // Kept so the test thread can check the JSON once RestoreObject has returned.
      restore_body = req.body;
      res.status = 202;
      return;
    }
    if (req.has_param("acl")) {
      res.set_content(
          R"({"Owner":{"ID":"1"},"Grants":[{"Grantee":{"Type":"Group","Canned":"AllUsers"},)"
          R"("Permission":"READ"}]})",
          "application/json");
      return;
    }
    res.set_header("x-tos-storage-class", "ARCHIVE");
    res.set_header("x-tos-restore",
                   "ongoing-request=\"false\", expiry-date=\"Mon, 02 Jan 2006 15:04:05 GMT\"");
    res.set_header("x-tos-meta-a", "1");
    res.set_content("hello", "text/plain");
  });
  auto client = tos::Client::New({kAk, kSk, "cn-beijing", Endpoint("tos.test")}, transport_);
  ASSERT_TRUE(client.has_value());
  auto head = client->HeadObject("bkt", kKey);
  ASSERT_TRUE(head.has_value()) << head.error().Message();
  EXPECT_EQ(head->storage_class, "ARCHIVE");
  EXPECT_TRUE(head->restore.has_value());
  EXPECT_EQ(head->metadata.size(), 1u);

  auto restored = client->RestoreObject("bkt", kKey);
  ASSERT_TRUE(restored.has_value()) << restored.error().Message();
  // The restore body asks for one day.
  EXPECT_NE(restore_body.find("\"Days\":1"), std::string::npos);

  auto acl = client->GetObjectAcl("bkt", kKey);
  ASSERT_TRUE(acl.has_value()) << acl.error().Message();
  ASSERT_EQ(acl->grants.size(), 1u);
  EXPECT_EQ(acl->grants[0].grantee_canned, tos::kAllUsersCanned);
  EXPECT_EQ(acl->grants[0].permission, "READ");
}

TEST_F(SourceClients, FdsSignsPathStyleRequests) {
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    // FDS is path-style: the bucket leads the path, and the signed resource matches the target.
    if (Refuse(req.target == std::string("/bkt") + kEncodedKey &&
                   req.get_header_value("Authorization") ==
                       ExpectedV2Authorization(req, "Galaxy-V2", "x-xiaomi-", kAk, kSk,
                                               std::string("/bkt") + kEncodedKey),
               res)) {
      return;
    }
    res.set_header("Last-Modified", "Wed, 11 May 2022 06:25:19 GMT");
    res.set_content("hello", "application/octet-stream");
  });
  auto client = fds::Client::New({kAk, kSk, Endpoint("127.0.0.1")}, transport_);
  ASSERT_TRUE(client.has_value());
  auto head = client->HeadObject("bkt", kKey);
  ASSERT_TRUE(head.has_value()) << head.error().Message();
  EXPECT_EQ(head->content_length, 5);
  EXPECT_EQ(head->headers.Get("last-modified"), "Wed, 11 May 2022 06:25:19 GMT");
  auto whole = client->GetObject("bkt", kKey);
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(whole->status_code, 200);
  EXPECT_EQ(ReadBody(*whole), "hello");
}

TEST_F(SourceClients, KodoStatsWithQBoxAndSignsPrivateUrlsTheFakeAccepts) {
  // The stat path names the entry as the URL-safe Base64 of "bucket:key".
  const std::string entry = Base64UrlEncode(std::string("bkt:") + kKey);
  const kodo::Mac mac{kAk, kSk};
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/stat/")) {
      // A QBox token is the access key, a colon, and the URL-safe Base64 of HMAC-SHA1 over the
      // path plus a newline.
      if (req.path != "/stat/" + entry ||
          req.get_header_value("Authorization") !=
              "QBox " + std::string(kAk) + ":" + Base64UrlEncode(HmacSha1(kSk, req.path + "\n"))) {
        // The JSON error text "bad token" is expected later in the client's message.
        res.status = 401;
        res.set_content(R"({"error":"bad token"})", "application/json");
        return;
      }
      res.set_content(R"({"fsize":5,"hash":"h","mimeType":"text/plain","putTime":16,"type":2})",
                      "application/json");
      return;
    }
    // A private download: the token signs the URL up to and including its deadline.
    const std::string target = req.target;
    // When "&token=" is missing, token_at is npos, so substr keeps the whole target and ok stays
    // false.
    const auto token_at = target.find("&token=");
    const std::string signed_url = "http://" + req.get_header_value("Host") + target.substr(0, token_at);
    // The path must be the raw key with a leading slash, the token must match, and the deadline
    // "e" must still be in the future.
    const bool ok = token_at != std::string::npos && req.path == std::string("/") + kKey &&
                    target.substr(token_at + 7) ==
                        std::string(kAk) + ":" + Base64UrlEncode(HmacSha1(kSk, signed_url)) &&
                    std::stoll(req.get_param_value("e")) > std::time(nullptr);
    res.status = ok ? 200 : 401;
    res.set_content(ok ? "hello" : "", "text/plain");
  });
  auto manager = kodo::BucketManager::New(mac, transport_, Endpoint("127.0.0.1"));
  ASSERT_TRUE(manager.has_value());
  auto info = manager->Stat("bkt", kKey);
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->fsize, 5);
  EXPECT_EQ(info->type, 2);
  EXPECT_EQ(info->put_time, 16);

  // "other" gives a different entry, so the fake answers 401.
  auto missing = manager->Stat("bkt", "other");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().ServiceFields()->status_code, 401);
  EXPECT_NE(missing.error().Message().find("bad token"), std::string::npos);
  ExpectNoSecrets(missing.error());

  const std::string domain = Endpoint("127.0.0.1") + "/";
  // A deadline 1800 seconds ahead is served with 200. One that passed a second ago gets 401.
  for (const auto& [deadline, status] : {std::pair{std::time(nullptr) + 1800, 200},
                                         std::pair{std::time(nullptr) - 1, 401}}) {
    platform::http::Request get;
    get.url = kodo::MakePrivateUrl(mac, domain, kKey, deadline);
    // The URL is the domain without its trailing slash, then the encoded key, then the "?e="
    // deadline.
    EXPECT_TRUE(get.url.starts_with(domain.substr(0, domain.size() - 1) + kEncodedKey + "?e="));
    auto answer = transport_->RoundTrip(get);
    ASSERT_TRUE(answer.has_value()) << answer.error().Message();
    EXPECT_EQ(answer->status_code, status);
  }
}

TEST(KodoUrls, PublicUrlJoinsDomainAndEncodedKey) {
  EXPECT_EQ(kodo::MakePublicUrl("cdn.example.com//", "a b/c.jpg"), "http://cdn.example.com/a%20b/c.jpg");
  // A scheme already given is kept.
  EXPECT_EQ(kodo::MakePublicUrl("https://cdn.example.com", "k"), "https://cdn.example.com/k");
}

// Cached clients are shared by every transfer thread: one client, many concurrent reads.
TEST_F(SourceClients, OneClientServesConcurrentRangedReads) {
  std::string object(64 * 1024, '\0');
  // Byte i is i*7 truncated to a char, so different ranges hold different bytes and a misplaced
  // read fails to match.
  for (size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>(i * 7);
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    if (Refuse(req.get_header_value("Authorization") ==
                   ExpectedV2Authorization(req, "Galaxy-V2", "x-xiaomi-", kAk, kSk, "/bkt/big"),
               res)) {
      return;
    }
    res.set_content(object, "application/octet-stream");
  });
  auto client = fds::Client::New({kAk, kSk, Endpoint("127.0.0.1")}, transport_);
  ASSERT_TRUE(client.has_value());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // Eight threads each make eight reads. Read i of thread t covers 1000 bytes from (t*8+i)*1000,
  // so the last one ends at byte 63999, within the 65536-byte object.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        const size_t start = static_cast<size_t>((t * 8 + i) * 1000);
        auto part = client->GetObject("bkt", "big", "bytes=" + std::to_string(start) + "-" +
                                                        std::to_string(start + 999));
        if (part && part->status_code == 206 &&
            ReadAll(*part->body, 4096).value_or("") == object.substr(start, 1000)) {
          ++good;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // All 64 reads came back as 206 with the expected bytes.
  EXPECT_EQ(good.load(), 64);
}

}  // namespace
}  // namespace sourcesdk
