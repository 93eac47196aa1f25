/*
 * Sends client traffic to the fake store while the SDK's default logger writes to a file, then
 * searches that file. Request-layer records must hide the key pair, session token and signature,
 * yet still show the request, retry and response lines. Bulk transfers must report their parts and
 * their failures. SetUp points the logger at the fixture's temporary directory and TearDown
 * switches it off, so Written can read the whole log after a flush.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nuv-sdk/auth/credentials.h"
#include "nuv-sdk/util/log/log.h"
#include "tests/fakes/temp_dir/temp_dir.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

using fakes::Fault;

// Every diagnostic of the SDK goes to a file for the length of a test.
class DiagnosticsTest : public YotStoreTest {
 protected:
  void SetUp() override {
    YotStoreTest::SetUp();
    log::Logger& logger = log::DefaultLogger();
    logger.SetLogDir(dir_.path().string());
    // With no rotation every record stays in the single default.log that Written reads.
    logger.SetRotate(log::ROTATE_NONE, 0);
    logger.SetLevelThreshold(log::DEBUG);
    logger.SetHandler(log::FILE);
  }
  // Switching the handler off keeps the logger from writing into a directory that is removed
  // together with the fixture.
  void TearDown() override { log::DefaultLogger().SetHandler(log::NONE); }

  std::string Written() {
    // Flushing first makes records still held in a buffer reach the file before it is read.
    log::DefaultLogger().Flush();
    std::ifstream in(dir_.path() / "default.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fakes::TempDir dir_;
};

TEST_F(DiagnosticsTest, RequestLayerRecordsShowNoSecret) {
  constexpr char kToken[] = "session-token-value";
  // Registers the session key pair and token with the store so that it accepts requests signed
  // with them.
  store_.AddCredentials("AKsession", "SKsession", kToken);
  auto credentials = auth::NewSessionNuvCredentials("AKsession", "SKsession", kToken);
  ASSERT_TRUE(credentials);
  client_->GetNuvClientConfig()->Credentials = std::make_shared<auth::NuvCredentials>(*credentials);

  // One 503 on the PUT makes the client retry, so the log holds both the failed and the successful
  // response.
  store_.AddFault(Fault::Status(503, "ServiceUnavailable").OnMethod("PUT"));
  auto etag = client_->PutObjectFromString("b", "k", "payload", nullptr);
  ASSERT_TRUE(etag) << etag.error().Message();
  log::Info("configuration:", client_->GetNuvClientConfig()->String());

  const std::string written = Written();
  const std::string authorization = store_.Requests().back().Header("Authorization");
  // The signature is the text after the last '/' of the Authorization header; checking its length
  // confirms the right piece was cut out.
  const std::string signature = authorization.substr(authorization.rfind('/') + 1);
  ASSERT_EQ(signature.size(), 64u);
  for (const std::string& secret : {std::string("AKsession"), std::string("SKsession"), std::string(kToken), signature}) {
    EXPECT_EQ(written.find(secret), std::string::npos) << secret;
  }
  // The masked forms must still appear, which shows the records were written with the secrets
  // hidden rather than dropped.
  for (const char* expected : {": send http request: requestId=", "\tAuthorization=******", "CanonicalRequest data:\nPUT\n/b/k\n",
                               "x-nuv-security-token:******", ": Authorization=******\n",
                               "retry for service unavailable(503)\n", "send request failed, retry for 1 time(s)\n",
                               "receive http response: status: 503 Service Unavailable, debugId: fake-debug-",
                               "receive http response: status: 200 OK", ": Etag=", "ak: ******, sk: ******, sessionToken: ******"}) {
    EXPECT_NE(written.find(expected), std::string::npos) << expected << "\n" << written;
  }
}

TEST_F(DiagnosticsTest, BulkTransfersReportTheirParts) {
  // A 102400-byte file at this multipart size is planned as one part, and the log reports the part
  // size as 1048576.
  client_->MultipartSize = 102400;
  const std::string file = dir_.Write("f", std::string(102400, 'x'));
  ASSERT_TRUE(client_->UploadSuperFile("b", "k", file, ""));
  const std::string etag = store_.Upload(store_.UploadIds().back()).part_etags.at(1);
  ASSERT_TRUE(client_->DownloadSuperFile("b", "k", dir_.File("copy")));
  // Each fault makes the next matching request fail with 403, so the second download and the
  // parallel upload both fail and log their errors.
  store_.AddFault(Fault::Status(403, "AccessDenied").OnMethod("GET"));
  EXPECT_FALSE(client_->DownloadSuperFile("b", "k", dir_.File("copy")));
  store_.AddFault(Fault::Status(403, "AccessDenied").OnParam("partNumber"));
  EXPECT_FALSE(client_->ParallelUpload("b", "k2", file, "", nullptr));

  const std::string written = Written();
  for (const std::string& expected :
       {std::string("starting upload super file, total parts: 1, part size: 1048576\n"),
        "upload part 1 success, etag: " + etag + "\n",
        std::string("starting download super file, total parts: 1, part size: 1048576\n"),
        std::string("writing part 0 with offset=0, size=102400\n"), std::string("writing part 0 done\n"),
        std::string("[ERROR] "), std::string("download object part(offset:0, size:102400) failed: [Code: AccessDenied;"),
        std::string("upload part fail,err:%v [Code: AccessDenied;")}) {
    EXPECT_NE(written.find(expected), std::string::npos) << expected << "\n" << written;
  }
}

}  // namespace
}  // namespace nuv::yot
