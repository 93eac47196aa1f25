// The S3 client against a real S3-compatible server that checks every SigV4 signature,
// started on a free loopback port from tests/peers (installed by scripts/setup.sh).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/http/transport.h"
#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"
#include "sourcesdk/s3_client.h"
#include "sourcesdk/service_caller.h"
#include "sourcesdk/string_body.h"
#include "sourcesdk/v4_signer.h"

extern char** environ;

namespace sourcesdk {
namespace {

namespace fs = std::filesystem;

// The server's built-in account.
constexpr const char* kAk = "S3RVER";
constexpr const char* kSk = "S3RVER";
constexpr const char* kBucket = "source-bucket";

const fs::path kRepo = fs::path(__FILE__).parent_path().parent_path().parent_path();

// One server per test process, started before the suite and ended after it.
class S3Peer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(kRepo / "tests/peers/node_modules/@20minutes/s3rver"))
        << "run scripts/setup.sh to install the test peers";
    data_dir_ = fs::temp_directory_path() / ("s3peer-" + std::to_string(getpid()));
    fs::create_directories(data_dir_);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = (kRepo / "tests/peers/s3rver-run.js").string();
    const std::string dir = data_dir_.string();
    std::vector<char*> argv = {const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(dir.c_str()), const_cast<char*>(kBucket),
                               nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    FILE* from_server = fdopen(out[0], "r");
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, from_server), nullptr) << "s3rver did not start";
    fclose(from_server);
    ASSERT_EQ(std::sscanf(line, "PORT %d", &port_), 1) << line;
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
    if (stdin_fd_ >= 0) close(stdin_fd_);  // the launcher exits when its input closes
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(data_dir_, ignored);
  }

  static std::string Endpoint() { return "http://127.0.0.1:" + std::to_string(port_); }

  // Uploads through the same signer, so a PUT with a payload hash is checked too.
  static void Put(std::string_view key, std::string_view body, HeaderList headers) {
    Request request;
    request.method = "PUT";
    request.endpoint = {"http", "127.0.0.1", std::to_string(port_)};
    request.path = "/" + std::string(kBucket) + "/" + UriEncode(key, true);
    request.headers = std::move(headers);
    request.SetHeader("Host", request.endpoint.Authority());
    SignV4(V4Scheme::Aws("s3"), {kAk, kSk, "us-east-1"}, std::time(nullptr),
           HexEncode(Sha256(body)), request);
    StringBody stream(body);
    platform::http::Request wire;
    wire.method = "PUT";
    wire.url = request.Url();
    wire.headers = request.headers;
    wire.body = &stream;
    wire.content_length = static_cast<int64_t>(body.size());
    auto answer = transport_->RoundTrip(wire);
    ASSERT_TRUE(answer.has_value()) << answer.error().Message();
    ASSERT_EQ(answer->status_code, 200) << ReadAll(*answer->body, 1 << 16).value_or("");
  }

  static s3::Client Client(std::string secret = kSk) {
    auto client = s3::Client::New({kAk, std::move(secret), "us-east-1", Endpoint()}, transport_);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  static constexpr const char* kKey = "dir/a b+é.txt";
  static inline fs::path data_dir_;
  static inline pid_t pid_ = -1;
  static inline int stdin_fd_ = -1;
  static inline int port_ = 0;
  static inline std::shared_ptr<platform::http::Transport> transport_;
  static inline std::string object_;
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
  request.endpoint = {"http", "127.0.0.1", std::to_string(port_)};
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
