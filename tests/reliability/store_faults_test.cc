// The real agent (mixed role) against a store that fails requests: retried answers and cut
// connections are absorbed, an answer that is not retried fails only its own transfer.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

using fakes::Fault;
using StoreFaults = FaultDeployment;

constexpr size_t kMultipartSize = 2 * 1048576 + 4321;  // three parts of the 1 MiB block size

TEST_F(StoreFaults, RetriedAnswersAndCutConnectionsAreAbsorbed) {
  AddObject("status-500.bin", 1000);
  AddObject("status-503.bin", 2000);
  AddObject("http400.bin", 3000);
  AddObject("cut-put.bin", 4000);
  AddObject("parts.bin", kMultipartSize);
  AddObject("plain.bin", 10);
  store.AddFault(Fault::Status(500, "InternalError").OnMethod("PUT").OnKey("status-500.bin").Times(2));
  store.AddFault(Fault::Status(503, "ServiceUnavailable").OnMethod("PUT").OnKey("status-503.bin").Times(2));
  store.AddFault(Fault::Status(400, "Http400").OnMethod("PUT").OnKey("http400.bin").Times(2));
  store.AddFault(Fault::Cut().OnMethod("PUT").OnKey("cut-put.bin").Times(2));
  store.AddFault(Fault::Status(503, "ServiceUnavailable").OnMethod("PUT").OnKey("parts.bin").OnParam("partNumber").Times(2));
  store.AddFault(Fault::Cut().OnMethod("PUT").OnKey("parts.bin").OnParam("partNumber").Times(1));
  ScriptMigration();

  auto agent = StartAgent(conf);
  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()));
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << agent->Out() << Log("worker.log.wf");
  ExpectEveryObjectDone(last);

  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
}

TEST_F(StoreFaults, AnswerThatIsNotRetriedFailsItsTransferWithItsText) {
  AddObject("denied.bin", 500);
  AddObject("fine-1.bin", 600);
  AddObject("fine-2.bin", 700);
  store.AddFault(Fault::Status(403, "AccessDenied", "bucket policy refuses the put").OnMethod("PUT").OnKey("denied.bin").Times(-1));
  ScriptMigration();

  auto agent = StartAgent(conf);
  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()));
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << agent->Out() << Log("worker.log.wf");
  EXPECT_EQ(last["finishedCount"], 2);
  EXPECT_EQ(last["failedCount"], 1);
  // The bytes of failed objects count as processed.
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  ASSERT_EQ(last["failedTasks"].size(), 1u) << last.dump();
  const auto& failed = last["failedTasks"][0];
  // A URL list names a failed object by its URL.
  EXPECT_EQ(failed.value("objectName", ""), source.Url("/src/denied.bin") + SourceQuery("denied.bin"));
  EXPECT_NE(failed.value("errInfo", "").find("AccessDenied"), std::string::npos) << failed.dump();
  ExpectStoredExceptFailed({"denied.bin"});
  ExpectNoReportOvercounts();

  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
}

}  // namespace
}  // namespace reliability
