/*
 * Drives a TaskServer end to end over a real loopback RPC connection. Each fixture builds a
 * TaskManager on a manual clock and wraps it in a TaskServer with a fixed token. It registers the
 * service and a blocking test method on one server, then dials a single client. Tests call the
 * service methods by name through that client and check both the wire replies and the pool's own
 * view of task results. Leases expire only when a test advances the clock and calls DoCheck, so no
 * test depends on wall time.
 */
#include "common/task_rpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

#include "platform/rpc/client.h"
#include "task_fixture.h"
#include "tests/fakes/clock/manual_clock.h"

namespace common {
namespace {

using testing::MakeTask;
// Extreme int64 values, used to check that signed 64-bit fields survive encoding and decoding
// unchanged.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A task service on a free loopback port, and one worker connection to it.
class TaskRpcTest : public ::testing::Test {
 protected:
  // SetUp runs before every test, so each test gets a fresh pool, service, server and connection.
  // A fatal ASSERT here stops gtest from running the test body.
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    // Stdout is captured around the factory only to swallow what it prints. The 1000 is the online
    // task maximum that GetTaskPoolInfo reports later.
    pool_ = TaskManager::NewTaskManager(1000, {kMax, kMax, 60}, clock_);
    ::testing::internal::GetCapturedStdout();
    pool_->UpdateMigrationMap({"mig-1"});
    service_ = std::make_unique<TaskServer>("s3cret", *pool_);
    // The task service and Test.Hold share one server, so both are reached over the same client
    // connection.
    RegisterTaskServer(server_, *service_);
    // Lets a test hold a call in flight until it says so.
    server_.Register<RenewTaskRequest, RenewTaskResponse>(
        "Test.Hold", [this](const RenewTaskRequest&, RenewTaskResponse&) -> platform::Result<void> {
      // A std::promise can be set only once, so Test.Hold may be called at most once per fixture;
      // a second call would throw.
      held_.set_value();
      // Blocks this serving thread until the test sets release_, which keeps the call in flight on
      // the connection.
      release_.get_future().wait();
      return {};
    });
    // Port 0 lets the OS pick a free port, and Listen returns the port it actually bound.
    auto port = server_.Listen("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    auto client = platform::rpc::Client::Dial("127.0.0.1", *port, TaskRPCPath);
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    client_ = std::move(*client);
  }
  // The client is dropped before the server stops. BrokenConnectionFailsCallsInFlightAndLater has
  // already called Stop once, so Stop runs twice there.
  void TearDown() override {
    client_.reset();
    server_.Stop();
  }

  // Time stands still at this value unless a test calls Advance.
  fakes::ManualClock clock_{1'700'000'000};
  std::unique_ptr<TaskManager> pool_;
  std::unique_ptr<TaskServer> service_;
  // Members are destroyed in reverse order: the client first, then the server, then the service it
  // serves, then the pool the service uses, and the clock last.
  platform::rpc::Server server_{std::string(TaskRPCPath)};
  std::unique_ptr<platform::rpc::Client> client_;
  // Set by Test.Hold once it is running; release_ lets it return.
  std::promise<void> held_;
  std::promise<void> release_;
};

// A refusal counts as one only when it comes back from the service. A locally built Error with the
// same kInvalidToken text is not treated as a refusal.
TEST_F(TaskRpcTest, OnlyTheServicesAnswerIsATokenRefusal) {
  CheckTokenResponse checked;
  auto refused = client_->Call("TaskServer.CheckToken", CheckTokenRequest{"wrong"}, checked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(TokenRefused(refused.error()));
  // Shows that TokenRefused does not go by message text alone.
  EXPECT_FALSE(TokenRefused(platform::Error(std::string(kInvalidToken))));
}

// One task with awkward bytes and extreme numbers makes one trip through each RPC method, checking
// both field fidelity and the reply codes.
TEST_F(TaskRpcTest, EachMethodOverTheWire) {
  auto task = MakeTask("_b_o_1_id");
  // The explicit lengths are needed because these literals contain NUL bytes; without them the
  // string would stop at the first NUL.
  task->SrcObjectName = std::string("dir/\xff\xfe\0name\x80", 11);
  task->DstObjectName = std::string("\0\0\xc3\x28", 4);
  task->MutablePrototype().SrcAkEncrypt = {0x00, 0x01, 0xff, 0x00, 0x80};
  task->MutablePrototype().DstSkEncrypt = {0xde, 0xad, 0x00, 0xbe, 0xef};
  task->ObjectSize = kMax;
  task->MutablePrototype().EncryptionType = kMin;
  // RequestID is set here only to show, further down, that it does not reach the worker.
  task->MutablePrototype().RequestID = "agent-side";
  ASSERT_TRUE(pool_->AddTask(task).ok());

  GetTaskResponse fetched;
  // A wrong token fails the call itself with an error, rather than returning a reply with a code.
  auto refused = client_->Call("TaskServer.GetTask", GetTaskRequest{1, "wrong", "10.0.0.2"}, fetched);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "invalid token");
  CheckTokenResponse checked;
  auto unchecked = client_->Call("TaskServer.CheckToken", CheckTokenRequest{"wrong"}, checked);
  ASSERT_FALSE(unchecked.has_value());
  EXPECT_EQ(unchecked.error().Message(), "invalid token");
  EXPECT_TRUE(client_->Call("TaskServer.CheckToken", CheckTokenRequest{"s3cret"}, checked).has_value());

  // Asks for 5 tasks, but only one is queued, so exactly one comes back.
  ASSERT_TRUE(client_->Call("TaskServer.GetTask", GetTaskRequest{5, "s3cret", "10.0.0.2"}, fetched).has_value());
  ASSERT_EQ(fetched.Tasks.size(), 1u);
  const TaskInfo& info = fetched.Tasks[0];
  // The record on the wire must equal toTranstask of the pooled task in every field; the checks
  // that follow pin the hardest fields one by one.
  EXPECT_EQ(info, toTranstask(*task));
  EXPECT_EQ(info.SrcObjectName, task->SrcObjectName);
  EXPECT_EQ(info.DstObjectName, task->DstObjectName);
  EXPECT_EQ(info.SrcAkEncrypt, task->Prototype().SrcAkEncrypt);
  EXPECT_EQ(info.DstSkEncrypt, task->Prototype().DstSkEncrypt);
  EXPECT_EQ(info.ObjectSize, kMax);
  EXPECT_EQ(info.EncryptionType, kMin);
  EXPECT_EQ(info.RequestID, "");
  // Concatenating the five plain-key fields checks with one comparison that every one of them is
  // empty; only the encrypted forms travel.
  EXPECT_EQ(info.SrcAk + info.SrcSk + info.SrcStsToken + info.DstAk + info.DstSk, "");

  RenewTaskResponse renewed;
  // The first field is the task type. Type 0 renews, while type 1 is refused with 451, as the task
  // server tests show.
  ASSERT_TRUE(client_->Call("TaskServer.RenewTask", RenewTaskRequest{0, info.TaskID}, renewed).has_value());
  EXPECT_EQ(renewed.Code, 0);
  // An unknown id still gets a successful call; the failure is carried in the reply's Code and
  // ErrMsg.
  ASSERT_TRUE(client_->Call("TaskServer.RenewTask", RenewTaskRequest{0, "gone"}, renewed).has_value());
  EXPECT_EQ(renewed.Code, CodeInvalidTaskID);
  EXPECT_EQ(renewed.ErrMsg, "tranfer_id gone not found in online task");

  CompleteTaskResponse notified;
  // The error text echoes the raw id bytes, NUL included, so the expected string is built from
  // unknown.TaskID itself.
  CompleteTaskRequest unknown{0, std::string("x\0\xff", 3), 0, "", "10.0.0.2", 0};
  ASSERT_TRUE(client_->Call("TaskServer.NotifyTask", unknown, notified).has_value());
  EXPECT_EQ(notified.Code, CodeInvalidTaskID);
  EXPECT_EQ(notified.ErrMsg, "tranfer_id: " + unknown.TaskID + " not found in online task from client: 10.0.0.2");
  ASSERT_TRUE(client_->Call("TaskServer.NotifyTask", CompleteTaskRequest{0, info.TaskID, 0, "", "10.0.0.2", kMin},
                            notified)
                  .has_value());
  EXPECT_EQ(notified.Code, 0);
  // The pool records the task as a success once NotifyTask reports it.
  EXPECT_TRUE(pool_->TaskResult(*task).Success());
}

// A worker whose lease ran out while it copied renews and reports before the task goes out
// again: it hears that its lease is gone, its result counts, and the object is not copied
// again.
TEST_F(TaskRpcTest, AResultAfterTheLeaseRanOutCountsAndTheObjectIsNotHandedOutAgain) {
  auto task = MakeTask("slow");
  ASSERT_TRUE(pool_->AddTask(task).ok());
  GetTaskResponse fetched;
  ASSERT_TRUE(client_->Call("TaskServer.GetTask", GetTaskRequest{1, "s3cret", "10.0.0.2"}, fetched).has_value());
  ASSERT_EQ(fetched.Tasks.size(), 1u);
  const std::string id = fetched.Tasks[0].TaskID;
  // Thirty-one seconds past the hand-out is enough for DoCheck to take the lease back.
  clock_.Advance(31);
  pool_->DoCheck();

  RenewTaskResponse renewed;
  ASSERT_TRUE(client_->Call("TaskServer.RenewTask", RenewTaskRequest{0, id}, renewed).has_value());
  EXPECT_EQ(renewed.Code, CodeInvalidTaskID);
  // The late worker learns its lease is gone through the renew reply, not through a call error.
  EXPECT_EQ(renewed.ErrMsg, "tranfer_id " + id + " not found in online task");
  CompleteTaskResponse notified;
  // The result is still accepted with Code 0, even though the lease had lapsed.
  ASSERT_TRUE(client_->Call("TaskServer.NotifyTask", CompleteTaskRequest{0, id, 0, "", "10.0.0.2", 0}, notified)
                  .has_value());
  EXPECT_EQ(notified.Code, 0);
  EXPECT_EQ(notified.ErrMsg, "");

  // After 42 seconds in total and another check, the task is not queued again, because its result
  // already counted.
  clock_.Advance(11);
  pool_->DoCheck();
  ASSERT_TRUE(client_->Call("TaskServer.GetTask", GetTaskRequest{1, "s3cret", "10.0.0.2"}, fetched).has_value());
  EXPECT_TRUE(fetched.Tasks.empty());
  EXPECT_TRUE(pool_->TaskResult(*task).Success());
}

// Eight threads share the single client_, so 200 calls of each kind run concurrently over one
// connection.
TEST_F(TaskRpcTest, ManyCallsInFlightOnOneConnection) {
  constexpr int kThreads = 8;
  constexpr int kTasksPerThread = 25;
  for (int i = 0; i < kThreads * kTasksPerThread; ++i) ASSERT_TRUE(pool_->AddTask(MakeTask("t" + std::to_string(i))).ok());

  std::atomic<int> fetched{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kTasksPerThread; ++i) {
        GetTaskResponse reply;
        // A failed call or a reply without exactly one task counts as a failure. That branch skips
        // renew and notify for this round.
        if (!client_->Call("TaskServer.GetTask", GetTaskRequest{1, "s3cret", "w"}, reply) || reply.Tasks.size() != 1) {
          ++failures;
          continue;
        }
        ++fetched;
        RenewTaskResponse renewed;
        CompleteTaskResponse done;
        // Short-circuit order matters: NotifyTask is sent only after a successful renew with Code
        // 0.
        if (!client_->Call("TaskServer.RenewTask", RenewTaskRequest{0, reply.Tasks[0].TaskID}, renewed) ||
            renewed.Code != 0 ||
            !client_->Call("TaskServer.NotifyTask", CompleteTaskRequest{0, reply.Tasks[0].TaskID, 0, "", "w", 0}, done) ||
            done.Code != 0) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fetched.load(), kThreads * kTasksPerThread);
  // Once every task has been fetched, renewed and completed, both the queue and the online set
  // must be empty.
  pool_->DoCheck();
  EXPECT_EQ(pool_->GetTaskPoolInfo(), "task queue len is 0, online tasks len is 0, and the online task max num is 1000");
}

TEST_F(TaskRpcTest, BrokenConnectionFailsCallsInFlightAndLater) {
  // std::launch::async runs the call on its own thread, where it blocks inside Test.Hold.
  auto in_flight = std::async(std::launch::async, [this] {
    RenewTaskResponse reply;
    return client_->Call("Test.Hold", RenewTaskRequest{}, reply);
  });
  // Waits until the server is inside the handler, so the call is truly in flight when Stop begins.
  held_.get_future().wait();
  // Stop runs on another thread so the test can collect the failed call and release the handler
  // while shutdown is under way.
  std::thread stopper([this] { server_.Stop(); });

  // The in-flight call fails before release_ is set, so the client does not wait for a reply the
  // handler has not yet given.
  const platform::Result<void> result = in_flight.get();
  // Frees the blocked handler thread so that stopper can be joined.
  release_.set_value();
  stopper.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "connection is shut down");

  GetTaskResponse reply;
  // The client does not reconnect; a call made after the shutdown fails with the same message.
  auto later = client_->Call("TaskServer.GetTask", GetTaskRequest{1, "s3cret", ""}, reply);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().Message(), "connection is shut down");
}

}  // namespace
}  // namespace common
