/*
 * Tests the worker's access log. FormatAccessLogLine builds one space-separated key=value line
 * from a log id, a task, a status code, a cost, a message and a skipped flag; the status is named
 * through the error table and is empty for codes without a row. An empty message is written as
 * "success". Keys, tokens, the source URL and the TaskID stay off the line. printAccessLog writes
 * that line at NOTICE through the worker log into worker.log.
 */
#include "mig_worker/loop/access_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "logging/logengine/flush.h"
#include "logging/workerlog/log.h"

namespace worker {
namespace {

// Every credential and URL field carries a marker string, so the leak test can search the line for
// each one.
common::TaskInfo HttpTask() {
  common::TaskInfo t;
  t.SrcType = MigrateFromHTTPToYOT;
  t.RequestID = "req-1";
  t.MigTaskInfoID = "mig-7";
  t.TaskID = "transfer-9";
  t.ObjectSize = 2048;
  t.SrcBucketName = "";
  t.SrcObjectName = "photos/a.jpg";
  t.SrcObjectURL = "https://user:pw@src.example.org/photos/a.jpg?X-Signature=abc123";
  t.SrcEndpoint = "src.example.org";
  t.SrcAk = "SRC-AK-PLAIN";
  t.SrcSk = "SRC-SK-PLAIN";
  t.SrcStsToken = "SRC-TOKEN";
  t.DstAk = "DST-AK-PLAIN";
  t.DstSk = "DST-SK-PLAIN";
  t.SrcAkEncrypt = {'E', 'A', 'K'};
  t.DstBucketName = "dst";
  t.DstObjectName = "backup/photos/a.jpg";
  t.DstPrefix = "backup";
  t.DstEndpoint = "bj.yot.example";
  t.DstStorageClass = "STANDARD";
  t.DstACL = "private";
  t.Strategy = KeepDestination;
  t.EncryptionType = 1;
  return t;
}

TEST(AccessLogTest, LineOfAFinishedSkippedAndFailedTransfer) {
  const common::TaskInfo task = HttpTask();
  const std::string common_fields =
      "object_size=2048 src_bucket= src_object=photos/a.jpg src_endpoint=src.example.org src_region= "
      "src_storage_class= dst_bucket=dst dst_object=backup/photos/a.jpg dst_prefix=backup "
      "dst_endpoint=bj.yot.example dst_storage_class=STANDARD dst_acl=private strategy=KEEP_DESTINATION "
      "encryption_type=1 ";
  // The taskid field carries MigTaskInfoID, not TaskID. The log id 3000000000 is above the 32-bit
  // signed range and appears in full.
  const std::string head = "request_id=req-1 logid=3000000000 taskid=mig-7 task_type=MIGRATE_FROM_HTTP_TO_YOT ";

  EXPECT_EQ(FormatAccessLogLine(3000000000u, task, YOTOK, 125, "", false),
            head + "status=YOT_OK cost_time=125 " + common_fields + "skipped=false err_msg=success");
  EXPECT_EQ(FormatAccessLogLine(3000000000u, task, YOTOK, 3, "success", true),
            head + "status=YOT_OK cost_time=3 " + common_fields + "skipped=true err_msg=success");
  EXPECT_EQ(FormatAccessLogLine(3000000000u, task, YOTPutObjectError, 40, "Destnation error, Message: denied", false),
            head + "status=YOT_PUT_OBJECT_ERROR cost_time=40 " + common_fields +
                "skipped=false err_msg=Destnation error, Message: denied");
  // This code has no row in the error table, so the line shows an empty status.
  EXPECT_EQ(FormatAccessLogLine(1, task, OssArchiveUnfinished, 0, "resend to task service", false),
            "request_id=req-1 logid=1 taskid=mig-7 task_type=MIGRATE_FROM_HTTP_TO_YOT status= cost_time=0 " +
                common_fields + "skipped=false err_msg=resend to task service");
}

TEST(AccessLogTest, NoKeyTokenOrUrlReachesTheLine) {
  const std::string line = FormatAccessLogLine(5, HttpTask(), YOTOK, 1, "", false);
  for (const char* secret : {"SRC-AK-PLAIN", "SRC-SK-PLAIN", "SRC-TOKEN", "DST-AK-PLAIN", "DST-SK-PLAIN", "EAK",
                             "X-Signature", "abc123", "user:pw", "transfer-9"}) {
    EXPECT_EQ(line.find(secret), std::string::npos) << secret;
  }
}

// When the URL is unusable and the object names hold a URL, the user information and the query are
// cut from both names.
TEST(AccessLogTest, AnUnusableUrlLineNamesItsObjectsWithoutQueryOrUserInformation) {
  common::TaskInfo task = HttpTask();
  task.ErrTask = true;
  task.SrcObjectURL.clear();
  task.SrcObjectName = "https://user:pw@src.example.org/photos/?X-Signature=abc123";
  task.DstObjectName = "backup/" + task.SrcObjectName;
  const std::string line = FormatAccessLogLine(5, task, InitTaskInstanceError, 1, "wrong url", false);
  EXPECT_NE(line.find(" src_object=https://src.example.org/photos/ "), std::string::npos) << line;
  EXPECT_NE(line.find(" dst_object=backup/https://src.example.org/photos/ "), std::string::npos) << line;
}

}  // namespace
}  // namespace worker

namespace worker {
namespace {

// The worker log is set up once per process. A second Init reports "Initialized Already", and the
// test then skips, because the log may point at another directory.
TEST(AccessLogTest, WritesTheLineToTheAccessLogFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("accesslog-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto init = workerlog::log::Init("worker", "INFO", dir.string(), false, "H", 0);
  if (!init && init.error().Message() == "Initialized Already") GTEST_SKIP() << "the worker log is set up already";
  ASSERT_TRUE(init.has_value()) << init.error().Message();

  printAccessLog(77, HttpTask(), YOTOK, std::chrono::steady_clock::now(), "", true);
  // Waits up to 5 s for the writers to reach the file before it is read.
  ASSERT_TRUE(logengine::FlushAll(std::chrono::seconds(5)));

  std::ifstream file(dir / "worker.log");
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_TRUE(line.starts_with("[NOTICE] ")) << line;
  EXPECT_NE(line.find(" request_id=req-1 logid=77 taskid=mig-7 "), std::string::npos) << line;
  // An empty message is written as "success".
  EXPECT_TRUE(line.ends_with("skipped=true err_msg=success")) << line;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace worker
