// Migrations run end to end by the agent executable against the fake master, the fake yot
// store and the source server.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/agent_main/deployment.h"

namespace fakes {
namespace {

using MixedRole = Deployment;

TEST_F(MixedRole, MigratesASliceAndReportsItDone) {
  source.Put("/src/a.txt", "alpha");
  source.Put("/src/dir/b.txt", "bee");
  source.Put("/src/c.txt", "cccc");
  const std::string firstTwo = SliceLine(source.Url("/src/a.txt"), "STANDARD", 5) + "\n   \r\n" +
                               "short line\n" +
                               SliceLine(source.Url("/src/dir/b.txt"), "STANDARD", 3, "renamed/b.txt");
  // The last line has no line feed: it is never read.
  const std::string slice = firstTwo + SliceLine(source.Url("/src/c.txt"), "STANDARD", 4).substr(0, 40);
  master.SetMigrations({MigrationItem(Migration("m1", 2, slice))});

  auto agent = StartAgent(conf);
  ASSERT_TRUE(Eventually([&] {
    const auto reports = Reports("m1");
    return !reports.empty() && reports.back().value("dispatchDone", false);
  }, 40s)) << agent->Out() << Log("worker.log.wf") << Log("worker.log");

  const auto last = Reports("m1").back();
  EXPECT_EQ(last["finishedCount"], 2);
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], 8);
  EXPECT_EQ(last["offset"], static_cast<int64_t>(firstTwo.size()));
  EXPECT_EQ(last["failedTasks"], nlohmann::ordered_json::array());
  EXPECT_EQ(Stored("a.txt"), "alpha");
  EXPECT_EQ(Stored("renamed/b.txt"), "bee");
  EXPECT_EQ(Stored("c.txt"), "<missing>");
  EXPECT_EQ(source.Requests("/src/c.txt"), 0);

  agent->Signal(SIGTERM);
  const Finished run = agent->Wait();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(master.Requests(MasterAction::kQuit).size(), 1u);
  EXPECT_NE(Log("worker.log.wf").find("agent-worker shutdown success"), std::string::npos);
  EXPECT_NE(Log("agent.log").find("agent shutdown success"), std::string::npos);
}

}  // namespace
}  // namespace fakes
