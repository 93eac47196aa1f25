// Shutdown on a stop signal in each set-up: the quit request and the slice files of the
// agent role, the drain of running transfers of the worker role, exit status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include "platform/rpc/socket.h"
#include "tests/agent_main/deployment.h"
#include "tests/fakes/ports/ports.h"

namespace fakes {
namespace {

using Shutdown = Deployment;

std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += SliceLine("obj" + std::to_string(i), "STANDARD", 1);
  return text;
}

struct Stopped {
  Finished run;
  std::chrono::steady_clock::duration took;  // from the first signal
};

// Sends the signals in order, then waits for the end of the process.
Stopped StopWith(AgentProcess& agent, std::initializer_list<int> signals, std::chrono::milliseconds timeout = 20s) {
  const auto signalled = std::chrono::steady_clock::now();
  for (const int signo : signals) agent.Signal(signo);
  Finished run = agent.Wait(timeout);
  return {std::move(run), std::chrono::steady_clock::now() - signalled};
}

TEST_F(Shutdown, AgentRoleQuitsDeletesSliceFilesButDataSlicesAndEndsAfterASecond) {
  // More lines than the pool takes, and no worker to take them: both slices stay unread to
  // their end, so their files stay until the stop.
  HttpMigration plain = Migration("m1", 500, Lines(500));
  HttpMigration kept = Migration("m2", 500, Lines(500));
  kept.sliceName = "m2-data";
  master.SetMigrations({MigrationItem(plain), MigrationItem(kept)});
  const std::filesystem::path data = dir.path() / "data";
  auto agent = StartAgent(conf.Set("Agent", "MixWoker", "false").Set("Agent", "LocalBufferTaskSize", "1"));
  const std::filesystem::path plainSlice = data / "migration-m1" / "m1-0";
  const std::filesystem::path keptSlice = data / "migration-m2" / "m2-data";
  ASSERT_TRUE(Eventually([&] { return exists(plainSlice) && exists(keptSlice); })) << agent->Out();

  // The SIGINT is absorbed: the shutdown under way goes on as it is.
  const auto [run, took] = StopWith(*agent, {SIGTERM, SIGINT});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 8s);
  ASSERT_EQ(master.Requests(MasterAction::kQuit).size(), 1u);
  EXPECT_NE(master.Requests(MasterAction::kQuit)[0].body.find(master.CurrentToken()), std::string::npos);
  EXPECT_FALSE(exists(plainSlice));
  EXPECT_FALSE(exists(data / "migration-m1"));
  EXPECT_TRUE(exists(keptSlice));
  EXPECT_NE(Log("agent.log").find("agent shutdown success"), std::string::npos);
}

// The master's token has expired and the master answers nothing any more: the stop meets a
// registration in flight and requests that get no answer, and still ends the process within
// the README's bound, with the quit the last request the master receives.
TEST_F(Shutdown, AStopUnderAMasterThatHoldsEveryAnswerEndsInSecondsWithTheQuitLast) {
  master.SetMigrations({MigrationItem(Migration("m1", 500, Lines(500)))});
  auto agent = StartAgent(conf.Set("Agent", "MixWoker", "false").Set("Agent", "LocalBufferTaskSize", "1"));
  ASSERT_TRUE(Eventually([&] { return !master.Requests(MasterAction::kUpdate).empty(); }, 30s)) << agent->Out();
  master.HoldAnswers(MasterAction::kInitialization);
  master.ExpireToken();
  ASSERT_TRUE(Eventually([&] { return master.HeldRequests(MasterAction::kInitialization) == 1; }, 30s))
      << agent->Out();
  master.DelayAnswers(1h);

  const auto [run, took] = StopWith(*agent, {SIGTERM});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_LT(took, 9s);  // the stop's requests within about 6 s, the exit a second later
  const std::vector<MasterAction> arrivals = master.Arrivals();
  ASSERT_FALSE(arrivals.empty());
  EXPECT_EQ(arrivals.back(), MasterAction::kQuit);
  EXPECT_EQ(std::count(arrivals.begin(), arrivals.end(), MasterAction::kQuit), 1);
  master.ReleaseAnswers(MasterAction::kInitialization);
  master.DelayAnswers(0ms);
}

// Registration waits on a master that takes the request and does not answer; a stop signal
// then ends the process through the exit path at once instead of after the master client's
// tries.
TEST_F(Shutdown, AStopSignalDuringRegistrationEndsTheProcessAtOnce) {
  master.HoldAnswers(MasterAction::kInitialization);
  for (const int signo : {SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(signo);
    const int held = master.HeldRequests(MasterAction::kInitialization);
    auto agent = StartAgent(conf.Set("Agent", "MixWoker", "false"));
    ASSERT_TRUE(Eventually([&] { return master.HeldRequests(MasterAction::kInitialization) == held + 1; }))
        << agent->Out();

    const auto [run, took] = StopWith(*agent, {signo}, 15s);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_LT(took, 5s);
    EXPECT_NE(run.out.find("main():start-up stopped by signal " + std::to_string(signo) + "\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(master.Requests().empty());  // every request so far is the one held
  }
  master.ReleaseAnswers(MasterAction::kInitialization);
}

// An agent process and a separate worker process; the worker's stop waits for its transfer.
class SeparateWorker : public Deployment {
 protected:
  AgentConf WorkerConf(const std::string& shutdownTimeout) {
    AgentConf worker(dir.File("worker"), rpcPort, master.Endpoint());
    worker.Set("Agent", "Type", "worker")
        .Set("Agent", "SecurityToken", conf.Get("Agent", "SecurityToken"))
        .Set("Agent", "RsaPrivateKeyPath", dir.File("agent-key.pem"))
        .Set("Worker", "ShutdownTimeout", shutdownTimeout);
    return worker;
  }
  std::string WorkerLog() const { return ReadFile(dir.File("worker/log/worker.log.wf")); }

  void StartSlowMigration(std::chrono::milliseconds delay) {
    source.Put("/src/slow.bin", "slow object");
    source.Delay("/src/slow.bin", delay);
    master.SetMigrations({MigrationItem(Migration("m1", 1, SliceLine(source.Url("/src/slow.bin"), "STANDARD", 11)))});
    agent = StartAgent(conf.Set("Agent", "MixWoker", "false"));
    ASSERT_TRUE(Eventually([&] { return PortOpen(rpcPort); })) << agent->Out();
  }

  // The agent and a worker (ShutdownTimeout 2 s) whose multipart upload of bytes the store holds
  // for 20 s a part once it has begun.
  void StartWorkerWithAHeldUpload(const std::string& bytes, std::unique_ptr<AgentProcess>& worker) {
    source.Put("/src/big.bin", bytes);
    store.AddFault(Fault::Delay(20s).OnMethod("PUT").OnParam("uploadId").Times(2));
    master.SetMigrations(
        {MigrationItem(Migration("m1", 1, SliceLine(source.Url("/src/big.bin"), "STANDARD", bytes.size())))});
    agent = StartAgent(conf.Set("Agent", "MixWoker", "false"));
    ASSERT_TRUE(Eventually([&] { return PortOpen(rpcPort); })) << agent->Out();
    worker = StartAgent(WorkerConf("2"), "worker-conf");
    ASSERT_TRUE(Eventually([&] { return store.UploadIds().size() == 1; })) << worker->Out() << WorkerLog();
  }

  std::unique_ptr<AgentProcess> agent;
};

TEST_F(SeparateWorker, MigratesAndDrainsItsRunningTransferBeforeItEnds) {
  StartSlowMigration(4s);
  auto worker = StartAgent(WorkerConf("30"), "worker-conf");
  ASSERT_TRUE(Eventually([&] { return source.Requests("/src/slow.bin") > 0; })) << worker->Out() << WorkerLog();

  worker->Signal(SIGTERM);
  const Finished run = worker->Wait(30s);
  EXPECT_EQ(run.exitStatus, 1);
  const std::string log = WorkerLog();
  EXPECT_NE(log.find("now mig_worker concurrency chan len is: 1, waiting..."), std::string::npos) << log;
  EXPECT_NE(log.find("agent-worker shutdown success"), std::string::npos) << log;
  EXPECT_EQ(log.find("context time out done"), std::string::npos) << log;
  EXPECT_EQ(Stored("slow.bin"), "slow object");
  ASSERT_TRUE(WaitForCounted("m1", 1, 0)) << Log("agent.log");
  EXPECT_EQ(LastReport("m1")["finishedCount"], 1);
  EXPECT_TRUE(agent->Running());
  EXPECT_TRUE(master.Requests(MasterAction::kQuit).empty());
}

// At ShutdownTimeout the worker aborts the upload still running and hands its task back, which
// the agent gives the next worker at once: long before the task's lease (30 s) would have
// lapsed, and without a retry.
TEST_F(SeparateWorker, AtShutdownTimeoutTheRunningUploadIsAbortedAndItsTaskGoesToTheNextWorker) {
  const std::string bytes(3 << 20, 'b');  // three parts of 1 MiB
  std::unique_ptr<AgentProcess> worker;
  ASSERT_NO_FATAL_FAILURE(StartWorkerWithAHeldUpload(bytes, worker));

  const auto [run, took] = StopWith(*worker, {SIGQUIT}, 30s);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 10s);
  const std::string log = WorkerLog();
  EXPECT_NE(log.find("context time out done"), std::string::npos) << log;
  EXPECT_NE(log.find("handed back to the task service"), std::string::npos) << log;
  EXPECT_EQ(store.Upload(store.UploadIds()[0]).status, UploadStatus::kAborted);
  EXPECT_EQ(Stored("big.bin"), "<missing>");

  const auto handedBack = std::chrono::steady_clock::now();
  auto next = StartAgent(WorkerConf("30"), "next-worker-conf");
  ASSERT_TRUE(WaitForCounted("m1", 1, 0, 25s)) << Log("agent.log");
  EXPECT_LT(std::chrono::steady_clock::now() - handedBack, 25s);
  EXPECT_TRUE(Stored("big.bin") == bytes);
  EXPECT_EQ(LastReport("m1")["finishedCount"], 1);
  EXPECT_EQ(LastReport("m1")["failedCount"], 0);
}

// The agent is gone (killed, no hand-back can reach it) when the worker's deadline comes: the
// upload is aborted all the same, and the stop ends a few seconds after ShutdownTimeout.
TEST_F(SeparateWorker, WithTheAgentGoneAtShutdownTimeoutTheUploadIsAbortedAndTheStopEndsInTime) {
  const std::string bytes(3 << 20, 'g');  // three parts of 1 MiB
  std::unique_ptr<AgentProcess> worker;
  ASSERT_NO_FATAL_FAILURE(StartWorkerWithAHeldUpload(bytes, worker));
  agent->Signal(SIGKILL);
  agent->Wait();

  const auto [run, took] = StopWith(*worker, {SIGTERM}, 30s);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 2s + 6s);
  EXPECT_EQ(store.Upload(store.UploadIds()[0]).status, UploadStatus::kAborted);
  const std::string log = WorkerLog();
  EXPECT_NE(log.find("multipart upload aborted"), std::string::npos) << log;
  EXPECT_EQ(log.find("handed back to the task service"), std::string::npos) << log;
  EXPECT_NE(log.find("0 taken by the task service"), std::string::npos) << log;
}

// A stop signal while the worker still dials the agent: the process ends, and the fetch loop,
// which the dial's end would start, leases nothing.
TEST_F(SeparateWorker, AStopSignalWhileTheWorkerDialsFetchesNoTask) {
  // A stand-in task service that answers the CONNECT only once the signal is sent, then keeps
  // what the worker sends.
  auto listener = platform::rpc::ListenTcp("127.0.0.1", rpcPort);
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  std::atomic<bool> accepted{false}, answer{false};
  std::string received;
  std::thread standIn([&] {
    platform::rpc::Socket conn(::accept(listener->fd(), nullptr, nullptr));
    if (!conn.valid()) return;
    char head[512];
    (void)platform::rpc::RecvSome(conn.fd(), head, sizeof head);
    accepted = true;
    while (!answer) std::this_thread::sleep_for(5ms);
    (void)platform::rpc::SendAll(conn.fd(), "HTTP/1.0 200 Connected to Task RPC\r\n\r\n");
    platform::rpc::SetIoTimeout(conn.fd(), 4s);
    char chunk[4096];
    for (;;) {
      auto n = platform::rpc::RecvSome(conn.fd(), chunk, sizeof chunk);
      if (!n || *n == 0) return;
      received.append(chunk, *n);
    }
  });
  auto worker = StartAgent(WorkerConf("30"), "worker-conf");
  const bool dialled = Eventually([&] { return accepted.load(); });
  worker->Signal(SIGTERM);
  std::this_thread::sleep_for(100ms);  // the signal is taken while the dial still waits
  answer = true;
  const Finished run = worker->Wait(15s);
  if (!accepted) platform::rpc::ShutdownSocket(listener->fd());  // ends the stand-in's accept
  standIn.join();
  ASSERT_TRUE(dialled) << worker->Out();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(received.find("TaskServer.GetTask"), std::string::npos) << "a task was fetched after the stop";
}

}  // namespace
}  // namespace fakes
