// The S3 client against a real S3-compatible server that checks every SigV4 signature,
// started on a free loopback port from tests/peers (installed by scripts/setup.sh).
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "platform/http/transport.h"
#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"
#include "sourcesdk/s3_client.h"
#include "sourcesdk/service_caller.h"
#include "sourcesdk/v4_signer.h"
#include "tests/fakes/objstores/s3rver_peer.h"

namespace sourcesdk {
namespace {

constexpr const char* kAk = fakes::S3rverPeer::kAk;
constexpr const char* kSk = fakes::S3rverPeer::kSk;
constexpr const char* kBucket = "source-bucket";

// One server per test process, started before the suite and ended after it.
class S3Peer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = std::make_unique<fakes::S3rverPeer>(kBucket);
    // Checked by each test: a failed suite set-up would count as skipped tests.
    auto started = peer_->Start();
    if (!started) {
      startError_ = started.error().Message();
      return;
    }
    transport_ = std::make_shared<platform::http::Transport>();

    object_.resize(10000);
    for (size_t i = 0; i < object_.size(); ++i) object_[i] = static_cast<char>('a' + i % 26);
    Put(kKey, object_,
        {{"Content-Type", "text/plain"},
         {"Cache-Control", "max-age=60"},
         {"x-amz-meta-owner", "alice"},
         {"x-amz-storage-class", "STANDARD_IA"}});
    Put("plain", "x", {});
  }

  static void TearDownTestSuite() {
    transport_.reset();
    peer_.reset();
  }

  void SetUp() override { ASSERT_EQ(startError_, ""); }

  static std::string Endpoint() { return peer_->Endpoint(); }

  static void Put(std::string_view key, std::string_view body, HeaderList headers) {
    auto stored = peer_->Put(key, body, std::move(headers));
    ASSERT_TRUE(stored.has_value()) << stored.error().Message();
  }

  static s3::Client Client(std::string secret = kSk) {
    auto client = s3::Client::New({kAk, std::move(secret), "us-east-1", Endpoint()}, transport_);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  static constexpr const char* kKey = "dir/a b+é.txt";
  static inline std::unique_ptr<fakes::S3rverPeer> peer_;
  static inline std::shared_ptr<platform::http::Transport> transport_;
  static inline std::string object_;
  static inline std::string startError_;
};

TEST_F(S3Peer, HeadReportsWhatWasStored) {
  auto head = Client().HeadObject(kBucket, kKey);
  ASSERT_TRUE(head.has_value()) << head.error().Message();
  EXPECT_EQ(head->content_length, 10000);
  EXPECT_EQ(head->content_type, "text/plain");
  EXPECT_EQ(head->cache_control, "max-age=60");
  EXPECT_EQ(head->storage_class, "STANDARD_IA");
  ASSERT_EQ(head->metadata.size(), 1u);
  EXPECT_EQ(head->metadata[0].second, "alice");
  ASSERT_TRUE(head->last_modified_time.has_value());
  EXPECT_LE(*head->last_modified_time, std::time(nullptr));
}

TEST_F(S3Peer, RangedReadsOfEveryPartAndTheWholeObject) {
  const s3::Client client = Client();
  constexpr size_t kPart = 4096;
  for (size_t start = 0; start < object_.size(); start += kPart) {
    const size_t end = std::min(start + kPart, object_.size()) - 1;
    SCOPED_TRACE(start);
    auto part = client.GetObject(kBucket, kKey,
                                 "bytes=" + std::to_string(start) + "-" + std::to_string(end));
    ASSERT_TRUE(part.has_value()) << part.error().Message();
    EXPECT_EQ(part->status_code, 206);
    EXPECT_EQ(part->headers.Get("Content-Range"),
              "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/10000");
    EXPECT_EQ(part->content_length, static_cast<int64_t>(end - start + 1));
    EXPECT_EQ(ReadAll(*part->body, 1 << 20).value_or(""), object_.substr(start, end - start + 1));
  }
  auto whole = client.GetObject(kBucket, kKey);
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(whole->status_code, 200);
  EXPECT_EQ(ReadAll(*whole->body, 1 << 20).value_or(""), object_);
}

TEST_F(S3Peer, WrongSecretAndTamperedRequestsAreRefused) {
  auto refused = Client("not-the-secret").HeadObject(kBucket, "plain");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().ServiceFields()->status_code, 403);
  auto get = Client("not-the-secret").GetObject(kBucket, "plain");
  ASSERT_FALSE(get.has_value());
  EXPECT_EQ(get.error().ServiceFields()->code, "SignatureDoesNotMatch");
  EXPECT_EQ(get.error().Message().find("not-the-secret"), std::string::npos);

  // A request whose signed Range changed after signing.
  Request request;
  request.method = "GET";
  request.endpoint = {"http", "127.0.0.1", std::to_string(peer_->Port())};
  request.path = "/" + std::string(kBucket) + "/plain";
  request.SetHeader("Host", request.endpoint.Authority());
  request.SetHeader("Range", "bytes=0-0");
  SignV4(V4Scheme::Aws("s3"), {kAk, kSk, "us-east-1"}, std::time(nullptr), kEmptyPayloadSha256,
         request);
  for (const char* range : {"bytes=0-0", "bytes=0-1"}) {
    request.SetHeader("Range", range);
    platform::http::Request wire;
    wire.url = request.Url();
    wire.headers = request.headers;
    auto answer = transport_->RoundTrip(wire);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status_code, std::string(range) == "bytes=0-0" ? 206 : 403) << range;
  }
}

TEST_F(S3Peer, MissingObjectAndAcl) {
  auto missing = Client().GetObject(kBucket, "no/such key");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().ServiceFields()->status_code, 404);
  EXPECT_EQ(missing.error().ServiceFields()->code, "NoSuchKey");

  auto acl = Client().GetObjectAcl(kBucket, kKey);
  ASSERT_TRUE(acl.has_value()) << acl.error().Message();
  ASSERT_EQ(acl->grants.size(), 1u);
  EXPECT_EQ(acl->grants[0].grantee_type, "CanonicalUser");
}

}  // namespace
}  // namespace sourcesdk
