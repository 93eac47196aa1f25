/*
 * Tests how the client chooses host and path for each kind of endpoint, and when a failed request
 * is sent again to a backup endpoint. Routing cases put and get the same key through differently
 * configured clients and compare the recorded host and path. BackupEndpointTest starts a second
 * fake store with the same keys and bucket, and injects faults into the primary store so that only
 * the backup can complete the request.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "nuv-sdk/services/yot/client.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

using fakes::Fault;

// IP and localhost endpoints keep the bucket in the path, the service domain puts it in the host
// unless path style is on, another bucket's host is rewritten to bucket "b", and a custom domain
// with CNAME on keeps its host.
TEST_F(YotStoreTest, RoutesPathStyleVirtualHostAndCustomDomains) {
  const std::string port = std::to_string(store_.port());
  store_.AddCustomDomain("files.example.test", "b");
  struct Case {
    const char* name;
    std::string endpoint;
    bool path_style;
    bool cname;
    std::string want_host;
    std::string want_path;
  };
  const std::vector<Case> cases = {
      {"ip", store_.Endpoint(), false, false, "127.0.0.1:" + port, "/b/k"},
      {"localhost", "http://localhost:" + port, false, false, "localhost:" + port, "/b/k"},
      {"virtual host", store_.ServiceEndpoint(), false, false, "b.bj.nuvyot.com:" + port, "/k"},
      {"path style switch", store_.ServiceEndpoint(), true, false, "bj.nuvyot.com:" + port, "/b/k"},
      {"other bucket's host", "x.bj.nuvyot.com:" + port, false, false, "b.bj.nuvyot.com:" + port, "/k"},
      {"custom domain", "files.example.test:" + port, false, true, "files.example.test:" + port, "/k"},
  };
  for (const auto& c : cases) {
    auto client = MakeClient(c.endpoint, false, c.path_style);
    client->GetNuvClientConfig()->CnameEnabled = c.cname;
    // Clearing makes Requests().at(0) this case's put.
    store_.ClearRequests();
    auto put = client->PutObjectFromString("b", "k", c.name, nullptr);
    ASSERT_TRUE(put) << c.name << ": " << put.error().Message();
    const auto sent = store_.Requests().at(0);
    EXPECT_EQ(sent.host, c.want_host) << c.name;
    EXPECT_EQ(sent.path, c.want_path) << c.name;
    // Each case writes its own name as the body, so a stale object from an earlier case would fail
    // here.
    EXPECT_EQ(store_.GetObject("b", "k")->data.str(), c.name);
    auto got = client->BasicGetObject("b", "k");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(ReadAll(got->Body()), c.name);
  }
}

class BackupEndpointTest : public YotStoreTest {
 protected:
  void SetUp() override {
    YotStoreTest::SetUp();
    // The backup needs the same key pair and bucket, or resent requests would be refused.
    backup_.AddCredentials(kTestAk, kTestSk);
    backup_.AddBucket("b");
    ASSERT_TRUE(backup_.Start());
  }
  fakes::FakeYotStore backup_;
};

TEST_F(BackupEndpointTest, ResendsOnceForQualifyingFailuresOnly) {
  struct Case {
    const char* name;
    Fault fault;
    bool resent;
  };
  // Resent cases are 500, 502, 503, a 400 whose code is "Http400", and a cut connection; any other
  // 400, as well as 403 and 404, is returned as is.
  const std::vector<Case> cases = {
      {"503", Fault::Status(503, "ServiceUnavailable"), true},
      {"500", Fault::Status(500, "InternalError"), true},
      {"502", Fault::Status(502, "BadGateway"), true},
      {"400 Http400", Fault::Status(400, "Http400"), true},
      {"cut connection", Fault::Cut(), true},
      {"400 other", Fault::Status(400, "InvalidArgument"), false},
      {"403", Fault::Status(403, "AccessDenied"), false},
      {"404", Fault::Status(404, "NoSuchBucket"), false},
  };
  const std::string path = ::testing::TempDir() + "yot_backup_body_" + std::to_string(::getpid());
  // 2 MiB + 3 bytes in a file; checking the backup's body size and content shows the whole file is
  // read again for the resend.
  const std::string data(2 * 1048576 + 3, 'z');
  std::ofstream(path, std::ios::binary) << data;

  auto client = MakeClient(store_.Endpoint());
  client->GetNuvClientConfig()->BackupEndpoint = backup_.Endpoint();
  for (const auto& c : cases) {
    store_.ClearRequests();
    backup_.ClearRequests();
    store_.ClearFaults();
    Fault fault = c.fault;
    store_.AddFault(fault.Times(-1));
    const std::string key = std::string("obj-") + c.name;
    auto put = client->PutObjectFromFile("b", key, path, nullptr);
    // The put succeeds exactly when it was resent, because only the backup can answer with
    // success.
    EXPECT_EQ(put.has_value(), c.resent) << c.name;
    const auto to_backup = backup_.Requests();
    // Exactly one request reaches the backup, so a qualifying failure is resent once.
    ASSERT_EQ(to_backup.size(), c.resent ? 1u : 0u) << c.name;
    if (c.resent) {
      EXPECT_EQ(to_backup[0].path, "/b/" + key) << c.name;
      EXPECT_EQ(to_backup[0].body_size, static_cast<int64_t>(data.size()));
      EXPECT_TRUE(backup_.GetObject("b", key)->data.str() == data) << c.name;
    }
  }
  std::remove(path.c_str());

  // From bytes, the resend reads the bytes afresh.
  store_.ClearFaults();
  store_.AddFault(Fault::Status(503, "ServiceUnavailable").Times(-1));
  backup_.ClearRequests();
  ASSERT_TRUE(client->PutObjectFromString("b", "small", "abc", nullptr));
  EXPECT_EQ(backup_.Requests().size(), 1u);

  // Without a backup endpoint the failure stands.
  client->GetNuvClientConfig()->BackupEndpoint.clear();
  backup_.ClearRequests();
  // With the backup endpoint cleared, the 503 from the primary is returned to the caller.
  auto put = client->PutObjectFromString("b", "k", "x", nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().ServiceFields()->status_code, 503);
  EXPECT_TRUE(backup_.Requests().empty());
}

// The upload is started on the backup so that its upload id exists there; the part then fails on
// the primary with 502 and is resent whole, and its ETag matches the one the backup recorded for
// part 1.
TEST_F(BackupEndpointTest, PartsFromBytesGoToTheBackupWhole) {
  auto client = MakeClient(store_.Endpoint());
  client->GetNuvClientConfig()->BackupEndpoint = backup_.Endpoint();
  auto on_backup = MakeClient(backup_.Endpoint());
  auto started = on_backup->BasicInitiateMultipartUpload("b", "big");
  ASSERT_TRUE(started);
  store_.AddFault(Fault::Status(502, "BadGateway").Times(-1));
  const std::string part(1048576, 'p');
  auto etag = client->UploadPartFromBytes("b", "big", started->UploadId, 1, std::string_view(part), nullptr);
  ASSERT_TRUE(etag) << etag.error().Message();
  EXPECT_EQ(backup_.Requests().back().body_size, static_cast<int64_t>(part.size()));
  EXPECT_EQ(backup_.Upload(started->UploadId).part_etags.at(1), *etag);
}

}  // namespace
}  // namespace nuv::yot
