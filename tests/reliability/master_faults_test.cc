// The master failing progress reports, or not answering at all, for a while: the agent keeps
// reporting, pauses generation while reports keep failing, and once the master answers again
// the counts are exact.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <string>
#include <thread>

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
  ExpectEveryObjectDone(last);

  int refused = 0;
  for (const auto& r : master.Requests(MasterAction::kUpdate)) refused += r.status >= 500;
  EXPECT_EQ(refused, 2);

  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
}

using fakes::Occurrences;

TEST_F(MasterFaults, GenerationPausesWhileReportsKeepFailingAndResumesAfterAnAcceptedOne) {
  for (int i = 0; i < 8; ++i) AddObject("object-" + std::to_string(i) + ".bin", 200 + 10 * static_cast<size_t>(i));
  ScriptMigration();
  // Refused until the test clears them: far more than the pause needs.
  for (int i = 0; i < 200; ++i) {
    master.QueueAnswer(MasterAction::kUpdate, fakes::ScriptedAnswer::Status(5, "internal error"));
  }
  // A pass reads two lines and the budget admits one object a second, so the pause, after
  // three failed reports a second apart, comes long before the last objects are admitted.
  conf.Set("Agent", "StopGenWhenMaxRetry", "2")
      .Set("Agent", "LocalBufferTaskSize", "1")
      .Set("FlowControl", "QPS", "1")
      .Set("FlowControl", "FlowControlInterval", "1");

  auto agent = StartAgent(conf);
  // The pass after the first finds generation paused.
  ASSERT_TRUE(fakes::Eventually([&] { return Log("agent.log").find("agent task generator stop") != std::string::npos; },
                                60s))
      << agent->Out() << Log("agent.log");
  EXPECT_NE(Log("agent.log").find("[task:rel-1] generate 2 tasks to local buffer"), std::string::npos);
  for (const auto& request : store.Requests()) {
    EXPECT_TRUE(request.key != "object-6.bin" && request.key != "object-7.bin") << request.method << " " << request.key;
  }
  master.ClearQueuedAnswers(MasterAction::kUpdate);

  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()));
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << agent->Out() << Log("agent.log");
  ExpectEveryObjectDone(last);
  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);

  // Every refusal came before the first accepted report, all of one report in a row.
  const auto updates = master.Requests(MasterAction::kUpdate);
  int refused = 0;
  while (refused < static_cast<int>(updates.size()) && updates[refused].AnswerStatusCode() == 5) ++refused;
  for (size_t n = static_cast<size_t>(refused); n < updates.size(); ++n) EXPECT_EQ(updates[n].AnswerStatusCode(), 1);
  ASSERT_GT(refused, 2);
  const std::string log = Log("agent.log");
  EXPECT_EQ(Occurrences(log, "query server update task err: query server update ret status code is: , message: "
                             "internal error, will retry in 1 second"),
            refused);
  EXPECT_EQ(Occurrences(log, "the number of failed requests to the server has reached 2 times, will stop task "
                             "generator"),
            refused - 2);
  // From the pause until the master accepted a report again, no task reached the pool.
  const size_t paused = log.find("agent task generator stop");
  const size_t resumed = log.find("end of a round of update tasks");
  ASSERT_LT(paused, resumed);
  EXPECT_FALSE(std::regex_search(log.substr(paused, resumed - paused), std::regex("actual send [1-9]")))
      << log.substr(paused, resumed - paused);
  EXPECT_TRUE(std::regex_search(log.substr(resumed), std::regex("actual send [1-9]")));
}

TEST_F(MasterFaults, MasterNotAnsweringHoldsReportsAndDispatchUntilItAnswers) {
  for (int i = 0; i < 4; ++i) AddObject("object-" + std::to_string(i) + ".bin", 300 + 10 * static_cast<size_t>(i));
  ScriptMigration();
  // Registration is answered; the listing before the first pass and the first report are not.
  master.HoldAnswers(MasterAction::kListTask);
  master.HoldAnswers(MasterAction::kUpdate);

  auto agent = StartAgent(conf);
  ASSERT_TRUE(fakes::Eventually([&] {
    return master.HeldRequests(MasterAction::kListTask) == 1 && master.HeldRequests(MasterAction::kUpdate) == 1;
  })) << agent->Out() << Log("agent.log");
  // Each try of the master client waits 60 s for response headers: a silent master keeps one
  // request of each loop waiting, and the agent neither gives up nor sends more meanwhile.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(agent->Running());
  EXPECT_EQ(master.HeldRequests(MasterAction::kListTask), 1);
  EXPECT_EQ(master.HeldRequests(MasterAction::kUpdate), 1);
  EXPECT_TRUE(master.Requests(MasterAction::kListTask).empty());
  EXPECT_TRUE(master.Requests(MasterAction::kUpdate).empty());
  EXPECT_TRUE(store.Requests().empty());
  master.ReleaseAnswers(MasterAction::kListTask);
  master.ReleaseAnswers(MasterAction::kUpdate);

  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()));
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << agent->Out() << Log("agent.log");
  ExpectEveryObjectDone(last);
  // The held report went out once, with nothing counted yet.
  const auto reports = Reports(kTaskId);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front()["finishedCount"], 0);
  for (const auto& request : master.Requests(MasterAction::kUpdate)) EXPECT_EQ(request.AnswerStatusCode(), 1);

  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
}

// The report that ends the first slice finds the token expired: the agent registers again,
// keeping the progress of the migration the master still lists, and the same report goes
// again with the new token, so what it counted is neither lost nor copied again. Every object
// of both slices is copied and counted once.
TEST_F(MasterFaults, ATokenExpiryAtASliceBoundaryLosesNoObject) {
  for (int i = 0; i < 5; ++i) AddObject("object-" + std::to_string(i) + ".bin", 100 + 10 * static_cast<size_t>(i));
  ScriptMigration({}, 2);
  std::atomic<bool> expired{false};
  master.OnRequest([&](const fakes::MasterRequest& request) {
    if (request.action != MasterAction::kUpdate || expired.load()) return;
    for (const auto& item : request.Json().value("taskUpdateInfo", nlohmann::ordered_json::array())) {
      if (item.value("sliceDispatchDone", false) && !expired.exchange(true)) master.ExpireToken();
    }
  });

  auto agent = StartAgent(conf);
  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()), 150s);
  KeepOutput("agent", *agent);
  ASSERT_TRUE(expired.load()) << agent->Out() << Log("agent.log");
  ASSERT_FALSE(last.is_null()) << agent->Out() << Log("agent.log");
  ExpectEveryObjectDone(last);
  EXPECT_EQ(master.Requests(MasterAction::kInitialization).size(), 2u);
  EXPECT_EQ(source.Requests("/lists/rel-1-1"), 1);
  int refused = 0;
  for (const auto& request : master.Requests(MasterAction::kUpdate)) refused += request.AnswerStatusCode() == 4;
  EXPECT_GE(refused, 1);
  EXPECT_EQ(Log("agent.log").find("[task:rel-1] progress report dropped"), std::string::npos);

  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
}

}  // namespace
}  // namespace reliability
