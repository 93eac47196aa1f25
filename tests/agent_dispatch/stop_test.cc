// The agent's stop: one last progress report, bounded in time, then the quit, and no
// registration after it.
#include <condition_variable>
#include <filesystem>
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

// A registration on a master slow to answer holds no lock the stop needs: the stop goes on at
// once with the token it has, and the registration's answer, when it comes, opens no session.
TEST_F(StopFixture, ARegistrationInFlightGivesWayToTheStop) {
  HandOut("a S 1\n");
  const std::string before = master_.CurrentToken();
  master_.ExpireToken();
  master_.HoldAnswers(fakes::MasterAction::kInitialization);
  std::jthread refresh([this] { EXPECT_FALSE(generator_->updateDispatchTasks().has_value()); });
  ASSERT_TRUE(WaitFor([&] { return master_.HeldRequests(fakes::MasterAction::kInitialization) == 1; }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(dispatcher_->Stop().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  const auto quits = master_.Requests(fakes::MasterAction::kQuit);
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits.back().Json()["agentToken"], before);

  master_.ReleaseAnswers(fakes::MasterAction::kInitialization);
  refresh.join();
  EXPECT_EQ(generator_->agentToken(), before);
  EXPECT_EQ(master_.Arrivals().back(), fakes::MasterAction::kQuit);
}

// The stop gives up on a report whose answer does not come; when the answer then fails (an
// error answer, or a connection the master drops, which the transport would otherwise resend
// the report on), the report is not sent again after the quit.
class StopWhileAReportWaits : public StopFixture, public ::testing::WithParamInterface<fakes::ScriptedAnswer> {};

TEST_P(StopWhileAReportWaits, TheReportIsNotSentAgainAfterTheQuit) {
  timings_.stop_request = 1s;
  auto ids = HandOut("a S 1\n");
  Complete(ids["a"], 0);
  master_.ClearRequests();
  master_.QueueAnswer(fakes::MasterAction::kUpdate, GetParam());
  master_.HoldAnswers(fakes::MasterAction::kUpdate);
  std::jthread update([this] { dispatcher_->TaskUpdateLoop(); });
  ASSERT_TRUE(WaitFor([&] { return master_.HeldRequests(fakes::MasterAction::kUpdate) == 1; }));
  EXPECT_TRUE(dispatcher_->Stop().has_value());
  master_.ReleaseAnswers(fakes::MasterAction::kUpdate);
  update.join();  // every request of the loop has ended
  EXPECT_EQ(master_.Arrivals(),
            (std::vector<fakes::MasterAction>{fakes::MasterAction::kUpdate, fakes::MasterAction::kQuit}));
}

INSTANTIATE_TEST_SUITE_P(Failures, StopWhileAReportWaits,
                         ::testing::Values(fakes::ScriptedAnswer{500, R"({"code":"InternalError","message":"busy"})"},
                                           fakes::ScriptedAnswer::Cut()),
                         [](const auto& info) { return info.param.cut ? "DroppedConnection" : "ErrorAnswer"; });

// A report whose retry waits out a long back-off: the stop ends the wait, and only the stop's
// own requests follow.
TEST_F(StopFixture, TheStopEndsTheBackOffOfAReportsRetry) {
  auto ids = HandOut("a S 1\n");
  Complete(ids["a"], 0);
  master_client_->SetSleepFunction(nullptr);  // the client's own wait
  master_client_->GetNuvClientConfig()->Retry = nuv::NewBackOffRetryPolicy(3, 20000, 20000);
  master_.ClearRequests();
  master_.QueueAnswer(fakes::MasterAction::kUpdate, {500, R"({"code":"InternalError","message":"busy"})"});
  std::jthread update([this] { dispatcher_->TaskUpdateLoop(); });
  ASSERT_TRUE(WaitFor([&] { return master_.Requests(fakes::MasterAction::kUpdate).size() == 1; }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(dispatcher_->Stop().has_value());
  update.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(Actions(), (std::vector<fakes::MasterAction>{fakes::MasterAction::kUpdate, fakes::MasterAction::kUpdate,
                                                         fakes::MasterAction::kQuit}));
  EXPECT_EQ(LastUpdateItem("m1")["finishedCount"], 1);  // the last report carried it
}

// The report the stop cut short already names as many failed objects as one report may:
// the last report adds none to them, the rest wait in the ledger.
TEST_F(StopFixture, TheLastReportNamesNoMoreFailedObjectsThanOneReportMay) {
  Cfg.Agent.TaskUpdateMaxFailedNum = 2;
  timings_.report_retry = 1h;
  auto ids = HandOut("a S 1\nb S 1\nc S 1\nd S 1\ne S 1\n");
  for (const char* name : {"a", "b", "c"}) Complete(ids[name], -1, "refused");
  master_.ClearRequests();
  master_.QueueAnswer(fakes::MasterAction::kUpdate, fakes::ScriptedAnswer::Status(5, "busy"));
  std::jthread update([this] { dispatcher_->TaskUpdateLoop(); });
  ASSERT_TRUE(WaitFor([&] { return master_.Requests(fakes::MasterAction::kUpdate).size() == 1; }));
  const size_t perReport = FailedNames(LastUpdateItem("m1")).size();
  for (const char* name : {"d", "e"}) Complete(ids[name], -1, "gone");
  ASSERT_TRUE(dispatcher_->Stop().has_value());
  update.join();
  const auto item = LastUpdateItem("m1");
  EXPECT_EQ(FailedNames(item).size(), perReport);
  EXPECT_EQ(item["failedCount"], static_cast<int64_t>(perReport));
  EXPECT_EQ(Record("m1").TaskBuffer.HasDoneTask->size(), 5 - perReport);
}

// A slice server that sends half of a slice and the rest only when told.
class StopDuringDownload : public StopFixture {
 protected:
  void SetUp() override {
    StopFixture::SetUp();
    slices_.server().Get("/halting/s1", [this](const httplib::Request&, httplib::Response& res) {
      const std::string body = std::string(100000, 'x') + " S 1\n";
      res.set_content_provider(body.size(), "text/plain", [this, body](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(body.data(), body.size() / 2);
        std::unique_lock lock(mu_);
        go_on_.wait_for(lock, 10s, [&] { return released_; });
        return sink.write(body.data() + offset, body.size() - offset);
      });
    });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    go_on_.notify_all();
  }
  std::vector<std::string> FilesInDataPath() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir_)) {
      found.push_back(entry.path().lexically_relative(data_dir_).string());
    }
    return found;
  }

  std::condition_variable go_on_;
  bool released_ = false;
};

TEST_F(StopDuringDownload, LeavesNothingInTheDataPath) {
  auto migration = Migration("m1", "s1", 1);
  migration["listFileSliceUrl"] = slices_.Url("/halting/s1");
  master_.SetMigrations({migration});
  Start();
  std::jthread turn([this] { dispatcher_->dispatchRecord(Record("m1")); });
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(SliceFile("m1", "s1.part")); }));
  ASSERT_TRUE(dispatcher_->Stop().has_value());
  Release();
  turn.join();
  EXPECT_EQ(FilesInDataPath(), std::vector<std::string>{});
}

}  // namespace
}  // namespace agent
