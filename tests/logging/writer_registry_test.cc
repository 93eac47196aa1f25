#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/agentlog/logcore.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

using logtest::At;
using logtest::Log;

// The names of the registered writers from entry `from` on.
std::vector<std::string> NamesSince(std::size_t from) {
  std::vector<std::string> names;
  const auto writers = agentlog::logcore::writersInfo().List();
  for (std::size_t i = from; i < writers.size(); ++i) names.push_back(writers[i]->Name());
  return names;
}

TEST(LogWriterRegistry, ListsEveryAgentFileWriterWithItsQueue) {
  logtest::TempDir dir;
  logtest::WriteFile(dir.File("plain"), "");
  const std::size_t before = agentlog::logcore::writersInfo().List().size();
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));

  auto agent = logtest::kAgentWriter(dir.File("agent.log"), "H", 0, clock);
  ASSERT_TRUE(agent);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(logtest::kAgentWriter(dir.File("plain") + "/agent.wf.log", "H", 0, clock));
  EXPECT_FALSE(logtest::kAgentWriter(dir.File("refused.log"), "X", 0, clock));
  testing::internal::GetCapturedStderr();
  // The worker variant keeps no list.
  ASSERT_TRUE(logtest::kWorkerWriter(dir.File("worker.log"), "H", 0, clock));

  // A unit that is refused makes no writer; a file that cannot be opened still does.
  EXPECT_EQ(NamesSince(before),
            (std::vector<std::string>{dir.File("agent.log"), dir.File("plain") + "/agent.wf.log"}));
  const auto entry = agentlog::logcore::writersInfo().List().at(before);
  EXPECT_EQ(entry->QueueLen(), 0u);

  // Hold the writer thread at its first record: the two behind it wait in the queue.
  agent->SetFormat("%M");
  clock.Close();
  Log(*agent, "r0");
  clock.AwaitHeld();
  Log(*agent, "r1");
  Log(*agent, "r2");
  EXPECT_EQ(entry->QueueLen(), 2u);
  clock.Open();
  agent->Close();
  EXPECT_EQ(entry->QueueLen(), 0u);
  EXPECT_EQ(logtest::ReadFile(dir.File("agent.log")), "r0\nr1\nr2\n");
}

}  // namespace
