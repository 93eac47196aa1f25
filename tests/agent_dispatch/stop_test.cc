// The agent's stop: one last progress report, bounded in time, then the quit, and no
// registration after it.
#include <thread>

#include "tests/agent_dispatch/dispatch_fixture.h"

namespace agent {
namespace {

class StopFixture : public DispatchFixture {
 protected:
  void SetUp() override {
    DispatchFixture::SetUp();
    Cfg.Agent.DispatchMaxRetryTimes = 0;
  }

  static bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return condition();
  }

  std::vector<fakes::MasterAction> Actions() const {
    std::vector<fakes::MasterAction> actions;
    for (const auto& request : master_.Requests()) actions.push_back(request.action);
    return actions;
  }

  static std::vector<std::string> FailedNames(const nlohmann::ordered_json& item) {
    std::vector<std::string> names;
    for (const auto& failed : item["failedTasks"]) names.push_back(failed["objectName"]);
    return names;
  }
};

TEST_F(StopFixture, TheLastReportCarriesWhatWasCountedAndGoesBeforeTheQuit) {
  auto ids = HandOut("a S 1\nb S 1\nc S 1\n");
  Complete(ids["a"], 0);
  Complete(ids["b"], -1, "refused");
  master_.ClearRequests();
  ASSERT_TRUE(dispatcher_->Stop().has_value());
  EXPECT_EQ(Actions(), (std::vector<fakes::MasterAction>{fakes::MasterAction::kUpdate, fakes::MasterAction::kQuit}));
  const auto item = LastUpdateItem("m1");
  ASSERT_FALSE(item.is_null());
  EXPECT_EQ(item["finishedCount"], 1);
  EXPECT_EQ(item["failedCount"], 1);
  EXPECT_EQ(FailedNames(item), (std::vector<std::string>{"b"}));
}

TEST_F(StopFixture, AReportTheStopCutShortIsDeliveredByTheLastOne) {
  timings_.report_retry = 1h;
  auto ids = HandOut("a S 1\nb S 1\nc S 1\n");
  Complete(ids["a"], -1, "refused");
  master_.ClearRequests();
  master_.QueueAnswer(fakes::MasterAction::kUpdate, fakes::ScriptedAnswer::Status(5, "busy"));
  std::jthread update([this] { dispatcher_->TaskUpdateLoop(); });
  ASSERT_TRUE(WaitFor([&] { return master_.Requests(fakes::MasterAction::kUpdate).size() == 1; }));
  Complete(ids["b"], 0);
  Complete(ids["c"], -1, "gone");
  ASSERT_TRUE(dispatcher_->Stop().has_value());
  update.join();
  const auto updates = master_.Requests(fakes::MasterAction::kUpdate);
  ASSERT_EQ(updates.size(), 2u);
  const auto item = LastUpdateItem("m1");
  EXPECT_EQ(item["finishedCount"], 1);
  EXPECT_EQ(item["failedCount"], 2);
  EXPECT_EQ(FailedNames(item), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(Actions().back(), fakes::MasterAction::kQuit);
}

TEST_F(StopFixture, AMasterThatDoesNotAnswerHoldsTheStopForALimitedTime) {
  timings_.stop_request = 1s;
  auto ids = HandOut("a S 1\n");
  Complete(ids["a"], 0);
  master_.HoldAnswers(fakes::MasterAction::kUpdate);
  master_.HoldAnswers(fakes::MasterAction::kQuit);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(dispatcher_->Stop().has_value());
  // Each request ends within its limit after one retry.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_GE(master_.HeldRequests(fakes::MasterAction::kQuit), 1);
  master_.ReleaseAnswers(fakes::MasterAction::kUpdate);
  master_.ReleaseAnswers(fakes::MasterAction::kQuit);
}

TEST_F(StopFixture, AnExpiredTokenAfterTheQuitRegistersNoMore) {
  HandOut("a S 1\n");
  ASSERT_TRUE(dispatcher_->Stop().has_value());
  master_.ExpireToken();
  EXPECT_FALSE(generator_->updateDispatchTasks().has_value());
  EXPECT_EQ(master_.Requests(fakes::MasterAction::kInitialization).size(), 1u);
}

TEST_F(StopFixture, AQuitDuringARegistrationWaitsForItAndCarriesItsToken) {
  HandOut("a S 1\n");
  master_.ExpireToken();
  master_.HoldAnswers(fakes::MasterAction::kInitialization);
  std::jthread refresh([this] { (void)generator_->updateDispatchTasks(); });
  ASSERT_TRUE(WaitFor([&] { return master_.HeldRequests(fakes::MasterAction::kInitialization) == 1; }));
  std::jthread stop([this] { EXPECT_TRUE(dispatcher_->Stop().has_value()); });
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(master_.Requests(fakes::MasterAction::kQuit).empty());
  master_.ReleaseAnswers(fakes::MasterAction::kInitialization);
  refresh.join();
  stop.join();
  const auto quits = master_.Requests(fakes::MasterAction::kQuit);
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits.back().Json()["agentToken"], master_.CurrentToken());
  EXPECT_EQ(master_.Requests(fakes::MasterAction::kInitialization).size(), 2u);
}

}  // namespace
}  // namespace agent
