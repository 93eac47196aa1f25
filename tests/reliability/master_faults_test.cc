// The master failing progress reports for a while: the agent keeps reporting, and once the
// master answers again the counts are exact.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

using fakes::MasterAction;
using MasterFaults = FaultDeployment;

TEST_F(MasterFaults, ReportsResumeWithExactCountsAfterFailedAnswers) {
  for (int i = 0; i < 6; ++i) AddObject("object-" + std::to_string(i) + ".bin", 100 + 10 * static_cast<size_t>(i));
  ScriptMigration();
  master.QueueAnswer(MasterAction::kUpdate, {500, "master overloaded"});
  master.QueueAnswer(MasterAction::kUpdate, {503, ""});
  master.QueueAnswer(MasterAction::kUpdate, fakes::ScriptedAnswer::Status(5, "internal error"));

  auto agent = StartAgent(conf);
  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()));
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << agent->Out() << Log("agent.log");
  EXPECT_EQ(last["finishedCount"], objects.size());
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  ExpectStoredExceptFailed();
  ExpectNoReportOvercounts();

  int refused = 0;
  for (const auto& r : master.Requests(MasterAction::kUpdate)) refused += r.status >= 500;
  EXPECT_EQ(refused, 2);

  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
}

}  // namespace
}  // namespace reliability
