/*
 * Tests TaskServer's handlers directly, passing a FakeCall in place of a live connection; one test
 * goes through a real server and a raw socket instead. The fixture builds a TaskManager with room
 * for 100 online tasks on a manual clock and queues numbered tasks. FakeCall records what a
 * handler tells its connection: whether it trusted it, whether it marked it as holding work, and
 * the callback to run if the reply is never delivered. The tests cover token matching, reply
 * codes, trust, size limits on names and replies, giving tasks back when a reply is undelivered,
 * and the toTranstask and FindDstObjectNameForHttp helpers.
 */
#include "common/task_server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/task_rpc.h"
#include "platform/rpc/handshake.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message.h"
#include "platform/rpc/message_scanner.h"
#include "platform/rpc/server.h"
#include "platform/rpc/socket.h"
#include "task_fixture.h"
#include "tests/fakes/clock/manual_clock.h"

namespace common {
namespace {

using testing::MakeTask;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A call on a connection the test controls.
class FakeCall : public platform::rpc::CallContext {
 public:
  // Trust is recorded only while open is true, and once set, both flags stay set. The return value
  // tells the handler whether the connection is still there; a false return makes GetTask lease
  // nothing.
  bool Trust(platform::rpc::Standing standing) override {
    trusted = trusted || open;
    holds_work = holds_work || (open && standing == platform::rpc::Standing::kHoldsWork);
    return open;
  }
  // Keeps only the latest callback. AnUndeliveredReplyGivesItsTasksBackAtOnce then runs it by
  // hand, as the connection would for a reply it could not send.
  void OnUndelivered(std::function<void()> run) override { undo = std::move(run); }

  bool open = true;
  bool trusted = false;
  bool holds_work = false;
  std::function<void()> undo;
};

class TaskServerTest : public ::testing::Test {
 protected:
  TaskServerTest() {
    ::testing::internal::CaptureStdout();
    pool_ = TaskManager::NewTaskManager(100, {kMax, kMax, 60}, clock_);
    ::testing::internal::GetCapturedStdout();
    pool_->UpdateMigrationMap({"mig-1"});
  }
  // Names come from tasks_.size(), so numbering continues across calls; for example, Queue(3) then
  // Queue(2) yields task-0 through task-4. An ASSERT failure here returns only from this helper.
  void Queue(int n) {
    for (int i = 0; i < n; ++i) {
      tasks_.push_back(MakeTask("task-" + std::to_string(tasks_.size())));
      ASSERT_TRUE(pool_->AddTask(tasks_.back()).ok());
    }
  }
  // EXPECT rather than ASSERT, so a refused call yields an empty list and the calling test goes
  // on.
  std::vector<std::string> FetchIds(const TaskServer& server, int64_t num, const std::string& token = "secret") {
    GetTaskResponse reply;
    auto result = server.GetTask({num, token, "10.0.0.9"}, reply, call_);
    EXPECT_TRUE(result.has_value()) << result.error().Message();
    std::vector<std::string> ids;  // the objects' names: the pool names each hand-out anew
    for (const auto& task : reply.Tasks) ids.push_back(task.SrcObjectName);
    return ids;
  }
  size_t Fetch(const TaskServer& server, int64_t num, const std::string& token = "secret") {
    return FetchIds(server, num, token).size();
  }

  fakes::ManualClock clock_{1'700'000'000};
  std::unique_ptr<TaskManager> pool_;
  std::vector<std::shared_ptr<TransferTask>> tasks_;
  FakeCall call_;
};

TEST_F(TaskServerTest, TaskNumAsksForAtLeastOne) {
  TaskServer server("secret", *pool_);
  Queue(7);
  // Seven tasks are queued. A count of 0, 1 or -5 each hands out exactly one, which leaves 4, so
  // asking for 10 gets 4 and then 0.
  EXPECT_EQ(Fetch(server, 0), 1u);
  EXPECT_EQ(Fetch(server, 1), 1u);
  EXPECT_EQ(Fetch(server, -5), 1u);
  EXPECT_EQ(Fetch(server, 10), 4u);
  EXPECT_EQ(Fetch(server, 10), 0u);
}

TEST_F(TaskServerTest, TokenMustMatchByteForByte) {
  Queue(1);
  TaskServer server("secret", *pool_);
  // The wrong tokens differ by a missing character, a trailing space, letter case, or a trailing
  // NUL. The seven-byte literal is what keeps that NUL.
  for (const std::string& wrong : std::vector<std::string>{"", "secre", "secret ", "Secret", std::string("secret\0", 7)}) {
    GetTaskResponse reply;
    auto result = server.GetTask({1, wrong, "10.0.0.9"}, reply, call_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Message(), "invalid token");
    // A refused GetTask leaves the reply untouched, so no task leaks out with the error.
    EXPECT_TRUE(reply.Tasks.empty());
    CheckTokenResponse checked;
    EXPECT_EQ(server.CheckToken({wrong}, checked, call_).error().Message(), "invalid token");
  }
  // With an empty configured token, only the empty token passes; "x" is refused.
  TaskServer open_server("", *pool_);
  GetTaskResponse reply;
  EXPECT_EQ(open_server.GetTask({1, "x", ""}, reply, call_).error().Message(), "invalid token");
  CheckTokenResponse checked;
  EXPECT_TRUE(open_server.CheckToken({""}, checked, call_).has_value());
  // The check hands out nothing.
  EXPECT_EQ(Fetch(open_server, 1, ""), 1u);
}

TEST_F(TaskServerTest, NotifyAndRenewCarryPoolCodesInTheReply) {
  TaskServer server("secret", *pool_);
  Queue(1);
  GetTaskResponse fetched;
  ASSERT_TRUE(server.GetTask({1, "secret", "10.0.0.9"}, fetched, call_).has_value());
  ASSERT_EQ(fetched.Tasks.size(), 1u);
  const std::string id = fetched.Tasks[0].TaskID;

  RenewTaskResponse renewed;
  ASSERT_TRUE(server.RenewTask({0, id}, renewed, call_).has_value());
  EXPECT_EQ(renewed.Code, 0);
  EXPECT_EQ(renewed.ErrMsg, "");
  // A non-zero task type is answered in the reply with Code 451; the call itself succeeds.
  ASSERT_TRUE(server.RenewTask({1, id}, renewed, call_).has_value());
  EXPECT_EQ(renewed.Code, 451);
  EXPECT_EQ(renewed.ErrMsg, "task type 1 invalid in renew task");

  CompleteTaskResponse notified;
  // An unknown id comes back as Code 459, with the id and the client address in ErrMsg.
  ASSERT_TRUE(server.NotifyTask({0, "missing", 0, "", "10.0.0.9", 0}, notified, call_).has_value());
  EXPECT_EQ(notified.Code, 459);
  EXPECT_EQ(notified.ErrMsg, "tranfer_id: missing not found in online task from client: 10.0.0.9");
  ASSERT_TRUE(server.NotifyTask({0, id, 0, "", "10.0.0.9", 0}, notified, call_).has_value());
  EXPECT_EQ(notified.Code, 0);
  EXPECT_EQ(notified.ErrMsg, "");
}

TEST_F(TaskServerTest, OnlyACallThatShowsAWorkerTrustsItsConnection) {
  TaskServer server("secret", *pool_);
  Queue(3);
  GetTaskResponse fetched;
  ASSERT_TRUE(server.GetTask({2, "secret", "10.0.0.9"}, fetched, call_).has_value());
  ASSERT_EQ(fetched.Tasks.size(), 2u);
  const std::string held0 = fetched.Tasks[0].TaskID;
  const std::string held1 = fetched.Tasks[1].TaskID;
  // The cases run in order against one server and share its pool. Two of the three queued tasks
  // are held up front, so the first GetTask with the token takes the last one and the next finds
  // none.
  struct Case {
    const char* name;
    std::function<void(FakeCall&)> call;
    bool trusted;
    bool holds_work;
  } cases[] = {
      {"GetTask without the token", [&](FakeCall& call) {
         GetTaskResponse reply;
         (void)server.GetTask({1, "wrong", ""}, reply, call);
       }, false, false},
      {"GetTask with the token", [&](FakeCall& call) {
         GetTaskResponse reply;
         (void)server.GetTask({1, "secret", ""}, reply, call);
       }, true, true},
      {"GetTask with the token, nothing to hand out", [&](FakeCall& call) {
         // Reached after the previous case took the last queued task. The token earns trust, but
         // with nothing leased the connection is not marked as holding work.
         GetTaskResponse reply;
         (void)server.GetTask({1, "secret", ""}, reply, call);
       }, true, false},
      {"CheckToken without the token", [&](FakeCall& call) {
         CheckTokenResponse reply;
         (void)server.CheckToken({"wrong"}, reply, call);
       }, false, false},
      {"CheckToken with the token", [&](FakeCall& call) {
         // A correct CheckToken earns trust but leases nothing, so holds_work stays false.
         CheckTokenResponse reply;
         (void)server.CheckToken({"secret"}, reply, call);
       }, true, false},
      {"RenewTask of a task not handed out", [&](FakeCall& call) {
         // Renewing an id that was never handed out earns no trust, so guessing ids gains nothing.
         RenewTaskResponse reply;
         (void)server.RenewTask({0, "guessed"}, reply, call);
       }, false, false},
      {"RenewTask of a task held", [&](FakeCall& call) {
         // Renewing a task that is really held earns trust and marks the connection as holding
         // work.
         RenewTaskResponse reply;
         (void)server.RenewTask({0, held0}, reply, call);
       }, true, true},
      {"NotifyTask of a task not handed out", [&](FakeCall& call) {
         CompleteTaskResponse reply;
         (void)server.NotifyTask({0, "guessed", 0, "", "", 0}, reply, call);
       }, false, false},
      {"NotifyTask of a task held", [&](FakeCall& call) {
         // Completing a held task trusts the connection but does not mark it as holding work.
         CompleteTaskResponse reply;
         (void)server.NotifyTask({0, held1, 0, "", "", 0}, reply, call);
       }, true, false},
      {"NotifyTask of a task held, sent again", [&](FakeCall& call) {
         // A repeated report of the same finished task still earns trust.
         CompleteTaskResponse reply;
         (void)server.NotifyTask({0, held1, 0, "", "", 0}, reply, call);
       }, true, false},
      {"NotifyTask under the UUID of a task held, with another name", [&](FakeCall& call) {
         // An id with a prefix added is not matched to the held task, so it earns no trust.
         CompleteTaskResponse reply;
         (void)server.NotifyTask({0, "_x" + held1, 0, "", "", 0}, reply, call);
       }, false, false},
  };
  // A fresh FakeCall for each case, so each pair of flags reflects that case alone.
  for (const auto& c : cases) {
    FakeCall call;
    c.call(call);
    EXPECT_EQ(call.trusted, c.trusted) << c.name;
    EXPECT_EQ(call.holds_work, c.holds_work) << c.name;
  }
}

TEST_F(TaskServerTest, ATaskWhoseResultCouldNotReachTheAgentFailsAtOnce) {
  TaskServer server("secret", *pool_);
  // Names of which a result with the worker's longest error text no longer fits a request,
  // and one so long that no result fits.
  tasks_.push_back(MakeTask(std::string(49'000, 'n')));
  // Too long for any result to fit in a request, so this task must fail at hand-out instead of
  // being leased.
  tasks_.push_back(MakeTask(std::string(66'000, 'x')));
  tasks_.push_back(MakeTask("small"));
  for (const auto& task : tasks_) ASSERT_TRUE(pool_->AddTask(task).ok());
  GetTaskResponse fetched;
  ASSERT_TRUE(server.GetTask({10, "secret", "10.0.0.9"}, fetched, call_).has_value());
  // Only the 49,000-byte task and "small" are handed out; the 66,000-byte one is dropped from the
  // reply.
  ASSERT_EQ(fetched.Tasks.size(), 2u);
  EXPECT_EQ(fetched.Tasks[1].SrcObjectName, "small");
  // tasks_[1] is the 66,000-byte task. The pool has already finished it as failed, with an error
  // text that starts by naming the problem.
  const TransferTaskResult failed = pool_->TaskResult(*tasks_[1]);
  EXPECT_TRUE(failed.Finished());
  EXPECT_FALSE(failed.Success());
  EXPECT_TRUE(failed.ErrorInfo.starts_with("the object name is too long: its task id of 66")) << failed.ErrorInfo;
  // Every result of what was handed out fits, with the error text cut to the room it has.
  for (const auto& task : fetched.Tasks) {
    // A failed result: the third field is -1 and the last is 1. ErrInfo is filled below to the
    // full room ErrInfoRoom allows.
    CompleteTaskRequest result{0, task.TaskID, -1, "", "10.0.0.9", 1};
    const size_t room = ErrInfoRoom(result);
    // Even the 49,000-byte name leaves at least 1024 bytes for error text.
    EXPECT_GE(room, 1024u);
    result.ErrInfo.assign(room, 'e');
    // Encoded with the largest request id, UINT32_MAX, so the header is as long as it can be.
    EXPECT_LE(platform::rpc::EncodeRequest(UINT32_MAX, "TaskServer.NotifyTask", platform::rpc::EncodeRecord(result))
                  .size(),
              platform::rpc::kMaxRequestBytes);
  }
}

TEST_F(TaskServerTest, AGetTaskOnAConnectionThatHasEndedLeasesNothing) {
  TaskServer server("secret", *pool_);
  Queue(3);
  // A connection that has already ended: GetTask must lease nothing and register no undo callback.
  call_.open = false;
  EXPECT_TRUE(FetchIds(server, 3).empty());
  EXPECT_FALSE(call_.undo);
  call_.open = true;
  // The three tasks were never taken, so they are still first in the queue once the call is open
  // again.
  EXPECT_EQ(FetchIds(server, 3), (std::vector<std::string>{"task-0", "task-1", "task-2"}));
}

TEST_F(TaskServerTest, AnUndeliveredReplyGivesItsTasksBackAtOnce) {
  TaskServer server("secret", *pool_);
  Queue(5);
  ASSERT_EQ(FetchIds(server, 3), (std::vector<std::string>{"task-0", "task-1", "task-2"}));
  ASSERT_TRUE(call_.undo);
  // std::exchange clears undo before running it, so the same give-back cannot run twice.
  std::exchange(call_.undo, nullptr)();
  // Back at the front, in their order, ahead of the tasks never handed out; no retry counted.
  EXPECT_EQ(FetchIds(server, 10), (std::vector<std::string>{"task-0", "task-1", "task-2", "task-3", "task-4"}));
  // Tasks given back this way count no retry.
  for (const auto& task : tasks_) EXPECT_EQ(pool_->TaskResult(*task).CurRetryTime, 0) << task->SrcObjectName;
}

TEST_F(TaskServerTest, AReplyNeverCarriesMoreTasksThanAWorkerCanRead) {
  // Small tasks, so many that a reply of all of them would hold more values than a
  // worker reads of one reply.
  constexpr int kTasks = 60'000;
  ::testing::internal::CaptureStdout();
  // A separate pool sized to hold all 60,000 tasks at once, so the pool's own limit does not cap
  // the reply.
  auto pool = TaskManager::NewTaskManager(kTasks, {kMax, kMax, 60}, clock_);
  ::testing::internal::GetCapturedStdout();
  pool->UpdateMigrationMap({"mig-1"});
  // One prototype is shared by every task; only the object name differs.
  auto shared = MakeTask("")->Prototype();
  auto prototype = std::make_shared<TaskPrototype>(shared);
  for (int i = 0; i < kTasks; ++i) {
    auto task = std::make_shared<TransferTask>(prototype);
    task->SrcObjectName = std::to_string(i);
    ASSERT_TRUE(pool->AddTask(task).ok());
  }
  TaskServer server("secret", *pool);
  GetTaskResponse reply;
  // Asks for the largest possible count, so only the server's reply limit decides how many come
  // back.
  ASSERT_TRUE(server.GetTask({kMax, "secret", ""}, reply, call_).has_value());
  EXPECT_LT(reply.Tasks.size(), size_t{kTasks});
  // A scanner with the reply limits reads the encoded reply as a worker would, and it must read it
  // to completion without error.
  platform::rpc::MessageScanner worker(platform::rpc::kReplyLimits);
  EXPECT_EQ(worker.Scan(platform::rpc::EncodeReply(1, platform::rpc::EncodeRecord(reply))),
            platform::rpc::MessageScanner::State::kComplete)
      << worker.error();
}

TEST_F(TaskServerTest, AGetTaskQueuedOnAConnectionThatEndsLeasesNothing) {
  TaskServer service("secret", *pool_);
  // One serving thread, held by the call ahead of the GetTask on the same connection.
  platform::rpc::Server server(std::string(TaskRPCPath), {.threads = 1});
  RegisterTaskServer(server, service);
  std::promise<void> held;
  std::promise<void> release;
  server.Register<RenewTaskRequest, RenewTaskResponse>(
      "Test.Hold", [&](const RenewTaskRequest&, RenewTaskResponse&) -> platform::Result<void> {
        held.set_value();
        release.get_future().wait();
        return {};
      });
  auto port = server.Listen("127.0.0.1", 0);
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  Queue(1);

  // A raw TCP socket plus the handshake lets the test pipeline two requests and then reset the
  // connection, which Client does not offer.
  auto peer = platform::rpc::DialTcp("127.0.0.1", *port);
  ASSERT_TRUE(peer.has_value());
  ASSERT_TRUE(platform::rpc::ClientHandshake(peer->fd(), TaskRPCPath).has_value());
  using platform::rpc::EncodeRecord;
  using platform::rpc::EncodeRequest;
  // Both requests go out in one send. With only one serving thread, GetTask (id 2) waits behind
  // Test.Hold (id 1).
  ASSERT_TRUE(platform::rpc::SendAll(peer->fd(), EncodeRequest(1, "Test.Hold", EncodeRecord(RenewTaskRequest{})) +
                                                      EncodeRequest(2, "TaskServer.GetTask",
                                                                    EncodeRecord(GetTaskRequest{1, "secret", ""})))
                  .has_value());
  held.get_future().wait();
  // The worker is gone (reset) before its GetTask runs.
  const linger reset{1, 0};
  // SO_LINGER on with a zero timeout makes Close send a reset instead of a normal shutdown.
  ASSERT_EQ(::setsockopt(peer->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  peer->Close();
  // Once the handler is released, the queued GetTask runs on a connection that is already gone.
  release.set_value();
  // Polls for up to 500 × 10 ms = 5 s, until the server has dropped the connection and holds no
  // call bytes.
  for (int i = 0; i < 500 && (server.Stats().connections > 0 || server.Stats().call_bytes > 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server.Stats().call_bytes, 0u);
  // The task is still queued and nothing is online, so the GetTask that ran after the reset leased
  // nothing.
  EXPECT_EQ(pool_->GetTaskPoolInfo(), "task queue len is 1, online tasks len is 0, and the online task max num is 100");
  server.Stop();
}

TEST(ToTranstaskTest, CopiesEverythingButPlainKeysAndRequestId) {
  TransferTask task;
  TaskPrototype& p = task.MutablePrototype();
  p.Type = 0;
  p.SrcType = MigrateFromS3ToYOT;
  p.SrcAkEncrypt = {0x00, 0xff, 0x80};
  p.SrcSkEncrypt = {'s', 0x00, 'k'};
  p.SrcStsTokenEncrypt = {0x01};
  p.DstAkEncrypt = {0xfe, 0x00};
  p.DstSkEncrypt = {0x7f};
  p.SrcEndpoint = "s3.example";
  p.SrcBucketName = "src";
  task.SrcObjectName = std::string("obj\0\xff", 5);
  p.SrcRegion = "r1";
  p.SrcPrefix = "p/";
  task.SrcStorageClass = "STANDARD";
  task.SrcObjectURL = "http://u";
  task.ObjectSize = kMax;
  p.DstEndpoint = "dst.example";
  p.DstRegion = "r2";
  p.DstBucketName = "dst";
  p.DstStorageClass = "IA";
  p.DstBucketStorageClass = "STANDARD";
  p.DstACL = "private";
  task.DstObjectName = "d/obj";
  p.EncryptionType = 1;
  p.DstPrefix = "d/";
  p.MigTaskInfoID = "mig";
  task.TaskCreatetime = 1;
  // Gives the task its TaskID, which expected.TaskID copies below.
  task.GenTransferID();
  p.UserID = "user";
  p.Strategy = 2;
  // Set here so the comparison shows that RequestID is left at its default in the record.
  p.RequestID = "must-not-travel";
  task.ErrTask = true;

  const TaskInfo info = toTranstask(task);
  TaskInfo expected;
  expected.SrcType = p.SrcType;
  expected.SrcAkEncrypt = p.SrcAkEncrypt;
  expected.SrcSkEncrypt = p.SrcSkEncrypt;
  expected.SrcStsTokenEncrypt = p.SrcStsTokenEncrypt;
  expected.DstAkEncrypt = p.DstAkEncrypt;
  expected.DstSkEncrypt = p.DstSkEncrypt;
  expected.SrcEndpoint = p.SrcEndpoint;
  expected.SrcBucketName = p.SrcBucketName;
  expected.SrcObjectName = task.SrcObjectName;
  expected.SrcRegion = p.SrcRegion;
  expected.SrcPrefix = p.SrcPrefix;
  expected.SrcStorageClass = task.SrcStorageClass;
  expected.SrcObjectURL = task.SrcObjectURL;
  expected.ObjectSize = task.ObjectSize;
  expected.DstEndpoint = p.DstEndpoint;
  expected.DstRegion = p.DstRegion;
  expected.DstBucketName = p.DstBucketName;
  expected.DstStorageClass = p.DstStorageClass;
  expected.DstBucketStorageClass = p.DstBucketStorageClass;
  expected.DstACL = p.DstACL;
  expected.DstObjectName = task.DstObjectName;
  expected.EncryptionType = p.EncryptionType;
  expected.DstPrefix = p.DstPrefix;
  expected.MigTaskInfoID = p.MigTaskInfoID;
  expected.TaskID = task.TaskID();
  expected.UserID = p.UserID;
  expected.Strategy = p.Strategy;
  expected.ErrTask = true;
  EXPECT_EQ(info, expected);
}

TEST(FindDstObjectNameForHttpTest, FourthFieldUnescaped) {
  // Each case pairs input fields with the expected name. The fourth field is percent-unescaped,
  // with + read as a space. A bad or cut-off escape yields an empty name, and so does a field
  // count other than four.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"http://h/a", "1", "STANDARD", "dir%2Fmy%20name+x.txt"}, "dir/my name x.txt"},
      {{"a", "b", "c", "%E4%B8%AD%00%ff"}, std::string("\xe4\xb8\xad\0\xff", 5)},
      {{"a", "b", "c", "bad%zz"}, ""},
      {{"a", "b", "c", "trailing%4"}, ""},
      {{"a", "b", "name"}, ""},
      {{"a", "b", "c", "name", "e"}, ""},
  };
  for (const auto& [fields, name] : cases) EXPECT_EQ(FindDstObjectNameForHttp(fields), name);
}

}  // namespace
}  // namespace common
