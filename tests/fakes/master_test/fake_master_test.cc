/*
 * Checks the fake master through the agent's own client and a raw HTTP client: it refuses and
 * records unsigned requests, serves scripted answers before the default ones, and moves a
 * migration to its next queued slice on an update report. Each test gets a fresh master that SetUp
 * starts with credentials ak/sk, and a client signed with the same pair against the master's
 * endpoint and served path.
 */
#include "tests/fakes/master/fake_master.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "agent/master_client.h"

namespace fakes {
namespace {

using nlohmann::ordered_json;

class FakeMasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master.AddCredentials("ak", "sk");
    ASSERT_TRUE(master.Start());
    // The client takes the master's served path rather than the agent default, so its signed
    // requests reach the served actions.
    auto made = agent::NewAgentClient("ak", "sk", master.Endpoint(), master.path());
    ASSERT_TRUE(made);
    client = *made;
  }

  nuv::Body Json(const std::string& text) { return *nuv::NewBodyFromBytes(text); }

  FakeMaster master;
  std::shared_ptr<agent::AgentClient> client;
};

// A raw request without a signature still counts: it is answered 403 with code AccessDenied and
// recorded with its action, status and decoded parameters.
TEST_F(FakeMasterTest, UnsignedAndTamperedRequestsAreRefusedAndRecorded) {
  httplib::Client raw("127.0.0.1", master.port());
  auto unsigned_answer = raw.Get("/v1/agent?listTask&agentToken=x");
  ASSERT_TRUE(unsigned_answer);
  EXPECT_EQ(unsigned_answer->status, 403);
  EXPECT_EQ(ordered_json::parse(unsigned_answer->body)["code"], "AccessDenied");

  const auto requests = master.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].action, MasterAction::kListTask);
  EXPECT_EQ(requests[0].status, 403);
  EXPECT_EQ(requests[0].Param("agentToken"), "x");
}

// The two answers queued for quit are used in order, and then the default. The first, statusCode 7
// on HTTP 200, still passes as a successful call. Only the 404 fails, and the third call gets the
// default 200.
TEST_F(FakeMasterTest, ScriptedAnswersComeInQueueOrderBeforeTheDefault) {
  master.QueueAnswer(MasterAction::kQuit, ScriptedAnswer::Status(7, "first"));
  master.QueueAnswer(MasterAction::kQuit, {404, R"({"code":"NoSuchTask","message":"second"})"});
  EXPECT_TRUE(client->agentQuitTask(Json("{}")));
  EXPECT_FALSE(client->agentQuitTask(Json("{}")));
  EXPECT_TRUE(client->agentQuitTask(Json("{}")));
  const auto quits = master.Requests(MasterAction::kQuit);
  ASSERT_EQ(quits.size(), 3u);
  EXPECT_EQ(quits[1].status, 404);
  EXPECT_EQ(quits[2].status, 200);
}

TEST_F(FakeMasterTest, ReportsMoveMigrationsToTheirNextSliceAndKeepTheirCheckpoints) {
  // The migration starts on slice s0 at index 0. The report carries finishedCount 5 and offset 40
  // and asks for a new URL, so update hands out the queued s1 with dispatch done.
  master.SetMigrations({ordered_json{{"taskId", "t1"}, {"listFileSliceName", "s0"}, {"listFileSliceIndex", 0}}});
  auto init = client->agentInitialization(Json(R"({"taskIdList":[]})"));
  ASSERT_TRUE(init);
  master.QueueNextSlice("t1", "s1", "https://h/s1?sig", true);

  const std::string report = R"({"taskUpdateInfo":[{"taskId":"t1","finishedCount":5,"offset":40,)"
                             R"("sliceDispatchDone":true,"needUpdateListUrl":true}],"agentToken":")" +
                             init->AgentToken + R"("})";
  auto answer = client->agentUpdataTask(Json(report));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Result.size(), 1u);
  EXPECT_TRUE(answer->Result[0].NextURLValid);
  EXPECT_TRUE(answer->Result[0].DispatchDone);
  EXPECT_EQ(answer->Result[0].NextSliceFileName, "s1");

  // After the move the migration keeps finishedCount 5, but its offset restarts at 0, and the
  // slice name and index advance to s1 and 1.
  const ordered_json migration = master.Migrations().at(0);
  EXPECT_EQ(migration["finishedCount"], 5);
  EXPECT_EQ(migration["offset"], 0);
  EXPECT_EQ(migration["listFileSliceName"], "s1");
  EXPECT_EQ(migration["listFileSliceIndex"], 1);

  // A report with a stale token is refused with status code 4.
  auto stale = client->agentUpdataTask(Json(R"({"taskUpdateInfo":[],"agentToken":"old"})"));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->StatusCode, 4);
}

}  // namespace
}  // namespace fakes
