// Each attack a peer can make on the task service before it shows a token, against the
// server with the limits the agent runs with (the deadlines shortened), while a worker
// fetches and completes tasks over the same port. The process's resident memory, threads
// and descriptors must stay bounded, and all of it must come back once the attackers go.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/task_rpc.h"
#include "common/task_server.h"
#include "platform/rpc/client.h"
#include "platform/rpc/handshake.h"
#include "platform/rpc/message.h"
#include "platform/rpc/record.h"
#include "platform/rpc/server.h"
#include "platform/rpc/socket.h"
#include "tests/fakes/clock/manual_clock.h"

#if defined(__SANITIZE_ADDRESS__)
// Freed memory otherwise stays resident in the sanitizer's quarantine (256 MiB), which would
// hide what the server itself holds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif

namespace common {
namespace {

using namespace std::chrono_literals;
using platform::rpc::Socket;

constexpr const char* kToken = "attack-test-token";
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// What the attacks may add to the process's resident memory: the unread-reply attack may
// hold its share of queued replies, everything else only what one connection reads at once.
constexpr size_t kResidentBound = size_t{96} << 20;

size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

size_t Entries(const char* dir_path) {
  size_t n = 0;
  DIR* dir = ::opendir(dir_path);
  while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

// Samples the resident memory until stopped, keeping the highest.
class ResidentPeak {
 public:
  ResidentPeak() : thread_([this] {
                     while (!stop_.load()) {
                       peak_.store(std::max(peak_.load(), ResidentBytes()));
                       std::this_thread::sleep_for(5ms);
                     }
                   }) {}
  ~ResidentPeak() {
    stop_.store(true);
    thread_.join();
  }
  size_t peak() const { return std::max(peak_.load(), ResidentBytes()); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> peak_{0};
  std::thread thread_;
};

// Connects; for `patience` it connects again when its connection is refused or closed in its
// handshake, as a worker does: at the cap, a churn of new connections pushes out the oldest
// one still in its handshake, which on a loaded machine may be the worker's own.
auto DialPatiently(int port, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  auto client = platform::rpc::Client::Dial("127.0.0.1", port, TaskRPCPath);
  while (!client && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    client = platform::rpc::Client::Dial("127.0.0.1", port, TaskRPCPath);
  }
  return client;
}

// A worker that fetches ten tasks at a time and completes each, refilling the pool when it
// finds it empty, and counts what it completed and every call that failed.
class Worker {
 public:
  Worker(TaskManager& pool, int port, std::chrono::milliseconds patience = 0ms) : pool_(pool) {
    auto client = DialPatiently(port, patience);
    EXPECT_TRUE(client.has_value()) << client.error().Message();
    if (!client) return;
    client_ = std::move(*client);
    thread_ = std::thread([this] { Run(); });
  }
  ~Worker() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int64_t completed() const { return completed_.load(); }
  int64_t failures() const { return failures_.load(); }

 private:
  void Run() {
    while (!stop_.load()) {
      GetTaskResponse fetched;
      if (!client_->Call("TaskServer.GetTask", GetTaskRequest{10, kToken, "127.0.0.1"}, fetched)) {
        ++failures_;
        continue;
      }
      if (fetched.Tasks.empty()) Refill();
      for (const auto& task : fetched.Tasks) {
        CompleteTaskResponse done;
        if (client_->Call("TaskServer.NotifyTask", CompleteTaskRequest{0, task.TaskID, 0, "", "127.0.0.1", 0}, done) &&
            done.Code == 0) {
          ++completed_;
        } else {
          ++failures_;
        }
      }
    }
  }
  void Refill() {
    pool_.DoCheck();
    for (int i = 0; i < 200; ++i) {
      auto task = std::make_shared<TransferTask>();
      task->MutablePrototype().MigTaskInfoID = "mig-1";
      task->MutablePrototype().SrcBucketName = "src";
      task->SrcObjectName = "object-" + std::to_string(next_++);
      task->MutablePrototype().DstBucketName = "dst";
      task->MutablePrototype().TaskExpiretime = 600;
      task->MutablePrototype().MaxRetryTime = 3;
      task->GenTransferID();
      (void)pool_.AddTask(task);
    }
  }

  TaskManager& pool_;
  std::unique_ptr<platform::rpc::Client> client_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> completed_{0};
  std::atomic<int64_t> failures_{0};
  int64_t next_ = 0;
  std::thread thread_;
};

std::string Pack(const std::function<void(platform::rpc::Packer&)>& pack) {
  std::string bytes;
  platform::rpc::StringSink sink{bytes};
  platform::rpc::Packer pk(sink);
  pack(pk);
  return bytes;
}

// The opening of a request of `method`: its parameters follow.
void OpenRequest(platform::rpc::Packer& pk, const std::string& method) {
  pk.pack_array(4);
  pk.pack(0);
  pk.pack(1u);
  pk.pack(method);
}

// The opening of a request whose record announces `bytes` of a byte string in the token.
std::string HugeTokenHeader(uint32_t bytes) {
  return Pack([bytes](platform::rpc::Packer& pk) {
    OpenRequest(pk, "TaskServer.GetTask");
    pk.pack_array(1);
    pk.pack_map(1);
    pk.pack(std::string("SecurityToken"));
    pk.pack_bin(bytes);
  });
}

// The opening of a request with a method name of `bytes` bytes.
std::string HugeMethodHeader(uint32_t bytes) {
  return Pack([bytes](platform::rpc::Packer& pk) {
    pk.pack_array(4);
    pk.pack(0);
    pk.pack(1u);
    pk.pack_str(bytes);
  });
}

// Sends what the socket takes of `bytes`, over and over, for at most `length`, until the
// socket has taken nothing for `stall` or `enough` is set; never reads.
void Flood(int fd, const std::string& bytes, std::chrono::milliseconds length, std::chrono::milliseconds stall,
           const std::atomic<bool>* enough = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  auto progress = start;
  size_t offset = 0;
  for (auto now = start; now - start < length && now - progress < stall && !(enough && enough->load());
       now = std::chrono::steady_clock::now()) {
    const ssize_t n = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      offset = (offset + static_cast<size_t>(n)) % bytes.size();
      progress = now;
    } else if (n < 0 && errno != EAGAIN) {
      return;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
}

bool ClosedByServer(int fd) {
  platform::rpc::SetIoTimeout(fd, 5s);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) continue;
    return n == 0 || errno == ECONNRESET;
  }
}

// Whether the server has not closed the connection, reading what it sent so far.
bool StillOpen(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    return n < 0 && errno == EAGAIN;
  }
}

class TaskServiceAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    pool_ = TaskManager::NewTaskManager(100000, {kMax, kMax, 60});
    ::testing::internal::GetCapturedStdout();
    pool_->UpdateMigrationMap({"mig-1"});
    service_ = std::make_unique<TaskServer>(kToken, *pool_);
    // The agent's limits, but deadlines short enough for a test and a cap the test can
    // flood without running out of descriptors itself.
    platform::rpc::ServerLimits limits;
    limits.max_connections = 64;
    limits.handshake_timeout = 300ms;
    limits.message_timeout = 300ms;
    // As many places in their grace at this cap and a churn of 1,000 a second as at 1,024
    // places and 16,000 a second.
    limits.first_call_grace = 20ms;
    server_ = std::make_unique<platform::rpc::Server>(std::string(TaskRPCPath), limits, clock_);
    RegisterTaskServer(*server_, *service_);
    auto port = server_->Listen("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    port_ = *port;
    baseline_descriptors_ = Entries("/proc/self/fd");
    worker_ = std::make_unique<Worker>(*pool_, port_);
    ASSERT_TRUE(Progresses());
    baseline_resident_ = ResidentBytes();
  }
  void TearDown() override {
    worker_.reset();
    if (server_) server_->Stop();
  }

  // Whether the worker completes tasks within a few seconds.
  bool Progresses() {
    const int64_t before = worker_->completed();
    for (int i = 0; i < 500; ++i) {
      if (worker_->completed() >= before + 100) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // `receive_buffer` > 0 keeps the kernel from taking much of what the server sends.
  Socket Connect(int receive_buffer = 0) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receive_buffer > 0) ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port_));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s.fd(), reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    return s;
  }
  Socket Stream(int receive_buffer = 0) {
    Socket s = Connect(receive_buffer);
    EXPECT_TRUE(platform::rpc::ClientHandshake(s.fd(), TaskRPCPath).has_value());
    platform::rpc::SetIoTimeout(s.fd(), 0ms);
    return s;
  }

  // Runs an attack, then checks that the worker kept going, that memory and threads stayed
  // bounded, and that the attackers' connections are all gone once they close.
  void Survive(const std::function<std::vector<Socket>()>& attack) {
    std::vector<Socket> attackers;
    {
      const size_t threads = Entries("/proc/self/task");
      ResidentPeak peak;
      attackers = attack();
      EXPECT_TRUE(Progresses()) << "the worker stalled during the attack";
      EXPECT_LE(server_->Stats().connections, 64u);
      EXPECT_LE(peak.peak(), baseline_resident_ + kResidentBound)
          << "resident memory grew from " << baseline_resident_ << " to " << peak.peak();
      EXPECT_EQ(Entries("/proc/self/task"), threads + 1);  // the sampler's own
    }
    attackers.clear();
    EXPECT_EQ(worker_->failures(), 0);
    // The worker always has a call in flight; without it the server must hold nothing.
    worker_.reset();
    for (int i = 0; i < 500 && (server_->Stats().connections > 0 || Entries("/proc/self/fd") > baseline_descriptors_);
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    const auto stats = server_->Stats();
    EXPECT_EQ(stats.connections, 0u);
    EXPECT_EQ(stats.queued_reply_bytes, 0u);
    EXPECT_EQ(stats.call_bytes, 0u);
    EXPECT_EQ(Entries("/proc/self/fd"), baseline_descriptors_);
    worker_ = std::make_unique<Worker>(*pool_, port_);
    EXPECT_TRUE(Progresses());
  }

  std::unique_ptr<TaskManager> pool_;
  std::unique_ptr<TaskServer> service_;
  fakes::AdvancedClock clock_;  // the server's
  std::unique_ptr<platform::rpc::Server> server_;
  int port_ = 0;
  std::unique_ptr<Worker> worker_;
  size_t baseline_resident_ = 0;
  size_t baseline_descriptors_ = 0;
};

TEST_F(TaskServiceAttackTest, IdleConnectionsPastTheCap) {
  Survive([this] {
    std::vector<Socket> attackers;
    for (int i = 0; i < 150; ++i) attackers.push_back(Connect());  // never send a byte
    // Pass the handshake, then idle; those that come while every other stream is still in
    // its grace are closed at once.
    for (int i = 0; i < 100; ++i) {
      attackers.push_back(Connect());
      (void)platform::rpc::ClientHandshake(attackers.back().fd(), TaskRPCPath);
    }
    // A worker that connects during the flood gets in, once a grace is over at the latest,
    // and gets tasks.
    Worker late(*pool_, port_, /*patience=*/3s);
    const int64_t before = late.completed();
    for (int i = 0; i < 500 && late.completed() < before + 50; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(late.completed(), before + 50);
    EXPECT_EQ(late.failures(), 0);
    return attackers;
  });
}

// Connections from the worker's own address that send nothing, past the handshake or from
// the start, at about `per_second`, each kept until the server closes it; `opened` counts
// them.
class Churn {
 public:
  Churn(int port, int per_second, bool handshake = true)
      : thread_([this, port, per_second, handshake] { Run(port, per_second, handshake); }) {}
  ~Churn() {
    stop_.store(true);
    thread_.join();
  }
  int opened() const { return opened_.load(); }

 private:
  void Run(int port, int per_second, bool handshake) {
    std::deque<Socket> open;
    const auto pace = std::chrono::microseconds(1'000'000 / per_second);
    for (auto next = std::chrono::steady_clock::now(); !stop_.load(); next += pace) {
      std::this_thread::sleep_until(next);
      auto s = platform::rpc::DialTcp("127.0.0.1", port);
      if (!s || (handshake && !platform::rpc::ClientHandshake(s->fd(), TaskRPCPath))) continue;
      ++opened_;
      open.push_back(std::move(*s));
      if (open.size() > 150) open.pop_front();
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0};
  std::thread thread_;
};

TEST_F(TaskServiceAttackTest, ChurnOfSilentStreamsWhileAWorkerReconnects) {
  Survive([this] {
    Churn churn(port_, 1000);
    for (int i = 0; i < 500 && churn.opened() < 200; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(churn.opened(), 200) << "the churn did not reach the cap";
    // A worker whose connection was replaced dials anew and makes its first call at once,
    // as a worker does; it is served within three dials, every time.
    for (int round = 0; round < 10; ++round) {
      // Far more connections than the cap between two rounds.
      const int opened = churn.opened();
      for (int i = 0; i < 300 && churn.opened() < opened + 100; ++i) std::this_thread::sleep_for(5ms);
      int dials = 0;
      GetTaskResponse fetched;
      bool served = false;
      std::unique_ptr<platform::rpc::Client> client;
      while (!served && dials < 3) {
        ++dials;
        auto dialed = platform::rpc::Client::Dial("127.0.0.1", port_, TaskRPCPath);
        if (!dialed) continue;
        client = std::move(*dialed);
        served = client->Call("TaskServer.GetTask", GetTaskRequest{10, kToken, "127.0.0.1"}, fetched).has_value();
      }
      EXPECT_TRUE(served) << "round " << round << ": not served in " << dials << " dials, " << churn.opened()
                          << " churn connections so far";
      if (!served) break;
      for (const auto& task : fetched.Tasks) {
        CompleteTaskResponse done;
        EXPECT_TRUE(client->Call("TaskServer.NotifyTask", CompleteTaskRequest{0, task.TaskID, 0, "", "", 0}, done));
        EXPECT_EQ(done.Code, 0);
      }
    }
    return std::vector<Socket>{};
  });
}

TEST_F(TaskServiceAttackTest, ChurnOfSilentConnectionsWhileAWorkerWaitsBeforeItsFirstCall) {
  Survive([this] {
    Churn churn(port_, 1000, /*handshake=*/false);
    for (int i = 0; i < 500 && churn.opened() < 200; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(churn.opened(), 200) << "the churn did not reach the cap";
    // A worker starting up connects before its loops start, so its first call may come
    // long after its handshake: here after twice as many connections as the cap holds.
    int served = 0;
    for (int round = 0; round < 5; ++round) {
      auto client = DialPatiently(port_, 3s);
      EXPECT_TRUE(client.has_value()) << client.error().Message();
      if (!client) continue;
      const int opened = churn.opened();
      for (int i = 0; i < 300 && churn.opened() < opened + 128; ++i) std::this_thread::sleep_for(5ms);
      GetTaskResponse fetched;
      if (!(*client)->Call("TaskServer.GetTask", GetTaskRequest{10, kToken, "127.0.0.1"}, fetched)) continue;
      ++served;
      for (const auto& task : fetched.Tasks) {
        CompleteTaskResponse done;
        EXPECT_TRUE((*client)->Call("TaskServer.NotifyTask", CompleteTaskRequest{0, task.TaskID, 0, "", "", 0}, done));
      }
    }
    EXPECT_EQ(served, 5);
    return std::vector<Socket>{};
  });
}

TEST_F(TaskServiceAttackTest, ConnectionsThatShowTheTokenAndIdle) {
  Survive([this] {
    // Every other place taken by a peer with the token that makes one call and no more.
    const std::string fetch = platform::rpc::EncodeRequest(
        1, "TaskServer.GetTask", platform::rpc::EncodeRecord(GetTaskRequest{1, kToken, "127.0.0.1"}));
    std::vector<Socket> hogs;
    while (server_->Stats().connections < 64) {
      Socket s = Stream();
      EXPECT_TRUE(platform::rpc::SendAll(s.fd(), fetch).has_value());
      platform::rpc::SetIoTimeout(s.fd(), 5s);
      char reply[1];
      EXPECT_EQ(::recv(s.fd(), reply, sizeof reply, 0), 1) << "the hog's GetTask was not answered";
      hogs.push_back(std::move(s));
    }
    // While they are not idle for long they keep their places...
    EXPECT_TRUE(ClosedByServer(Connect().fd()));
    // ...and then the one idle longest makes room for a worker, each time one comes, while
    // the worker that keeps calling keeps its connection.
    clock_.Advance(platform::rpc::ServerLimits{}.idle_timeout);
    std::vector<std::unique_ptr<Worker>> late;
    for (int i = 0; i < 3; ++i) {
      late.push_back(std::make_unique<Worker>(*pool_, port_));
      const int64_t before = late.back()->completed();
      for (int j = 0; j < 500 && late.back()->completed() < before + 50; ++j) std::this_thread::sleep_for(10ms);
      EXPECT_GE(late.back()->completed(), before + 50);
      EXPECT_EQ(late.back()->failures(), 0);
    }
    EXPECT_EQ(std::count_if(hogs.begin(), hogs.end(), [](const Socket& s) { return !StillOpen(s.fd()); }), 3);
    return hogs;
  });
}

TEST_F(TaskServiceAttackTest, RequestsOfManySmallValues) {
  Survive([this] {
    // 64 KiB requests of 65,000 nils, which decoded would take 1.5 MiB each...
    const std::string nils = Pack([](platform::rpc::Packer& pk) {
      OpenRequest(pk, "TaskServer.RenewTask");
      pk.pack_array(65000);
      for (int i = 0; i < 65000; ++i) pk.pack_nil();
    });
    // ...and requests of as many values as a request may hold, in a field no record has.
    const std::string padded = Pack([](platform::rpc::Packer& pk) {
      OpenRequest(pk, "TaskServer.RenewTask");
      pk.pack_array(1);
      pk.pack_map(1);
      pk.pack(std::string("Padding"));
      pk.pack_array(250);
      for (int i = 0; i < 250; ++i) pk.pack_nil();
    });
    std::vector<Socket> attackers;
    for (int i = 0; i < 60; ++i) attackers.push_back(Stream(/*receive_buffer=*/4096));
    std::vector<std::thread> senders;
    for (size_t i = 0; i < attackers.size(); ++i) {
      senders.emplace_back([&, i, fd = attackers[i].fd()] { Flood(fd, i % 2 ? padded : nils, 1500ms, 1500ms); });
    }
    for (auto& t : senders) t.join();
    return attackers;
  });
}

TEST_F(TaskServiceAttackTest, HalfSentMessages) {
  Survive([this] {
    std::vector<Socket> attackers;
    std::vector<Socket> large;
    // Requests announcing 60 MiB, of which 1 MiB is sent: closed at the header.
    for (int i = 0; i < 8; ++i) {
      Socket s = Stream();
      (void)platform::rpc::SendAll(s.fd(), HugeTokenHeader(60u << 20));
      Flood(s.fd(), std::string(1 << 20, 'x'), 50ms, 50ms);
      large.push_back(std::move(s));
    }
    // Requests under the limit that stop half way: closed at the request deadline.
    const std::string request = platform::rpc::EncodeRequest(
        1, "TaskServer.GetTask", platform::rpc::EncodeRecord(GetTaskRequest{10, std::string(30000, 't'), ""}));
    for (int i = 0; i < 32; ++i) {
      Socket s = Stream();
      (void)platform::rpc::SendAll(s.fd(), request.substr(0, request.size() / 2));
      attackers.push_back(std::move(s));
    }
    for (const auto& s : large) EXPECT_TRUE(ClosedByServer(s.fd()));
    for (const auto& s : attackers) EXPECT_TRUE(ClosedByServer(s.fd()));
    return attackers;
  });
}

TEST_F(TaskServiceAttackTest, RepliesNeverRead) {
  Survive([this] {
    // Renewals of tasks that do not exist and calls of methods that do not: neither needs
    // a token, every one is answered, and each answer repeats only the start of the id or
    // the name, so it is no larger than its request.
    std::string requests;
    for (uint32_t id = 0; id < 64; ++id) {
      requests += platform::rpc::EncodeRequest(id, "TaskServer.RenewTask",
                                               platform::rpc::EncodeRecord(RenewTaskRequest{0, std::string(5000, 'r')}));
      requests += platform::rpc::EncodeRequest(id, std::string(300, 'm'), platform::rpc::EncodeRecord(RenewTaskRequest{}));
    }
    std::vector<Socket> attackers;
    for (int i = 0; i < 4; ++i) attackers.push_back(Stream(/*receive_buffer=*/4096));
    // Until the server holds most of the connections' shares, or stops reading them.
    std::atomic<bool> enough{false};
    std::vector<std::thread> senders;
    for (const auto& s : attackers) {
      senders.emplace_back([&, fd = s.fd()] { Flood(fd, requests, 30s, 3s, &enough); });
    }
    for (int i = 0; i < 3000 && server_->Stats().queued_reply_bytes < 4 * (size_t{3} << 20); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    enough.store(true);
    for (auto& t : senders) t.join();
    // The server stopped reading them: each connection holds about its share of replies.
    const size_t queued = server_->Stats().queued_reply_bytes;
    EXPECT_LE(queued, 4 * ((size_t{4} << 20) + 64 * 1024));
    EXPECT_GT(queued, size_t{1} << 20) << "the attack did not get past the kernel's buffers";
    return attackers;
  });
}

TEST_F(TaskServiceAttackTest, HugeMethodNames) {
  Survive([this] {
    std::vector<Socket> attackers;
    // 50 MiB names are refused at their header...
    for (int i = 0; i < 5; ++i) {
      Socket s = Stream();
      (void)platform::rpc::SendAll(s.fd(), HugeMethodHeader(50u << 20));
      Flood(s.fd(), std::string(1 << 20, 'm'), 50ms, 50ms);
      EXPECT_TRUE(ClosedByServer(s.fd()));
      attackers.push_back(std::move(s));
    }
    // ...and names under the limit are answered with their start only.
    auto client = platform::rpc::Client::Dial("127.0.0.1", port_, TaskRPCPath);
    EXPECT_TRUE(client.has_value());
    RenewTaskResponse reply;
    auto unknown = (*client)->Call(std::string(60000, 'm'), RenewTaskRequest{}, reply);
    EXPECT_FALSE(unknown.has_value());
    EXPECT_LT(unknown.error().Message().size(), 300u);
    return attackers;
  });
}

TEST_F(TaskServiceAttackTest, NestedContainerHeaders) {
  Survive([this] {
    // 315 bytes of array headers announcing 2^32-1 elements each.
    std::string nested;
    for (int i = 0; i < 63; ++i) nested += std::string("\xdd\xff\xff\xff\xff", 5);
    std::vector<Socket> attackers;
    for (int i = 0; i < 20; ++i) {
      Socket s = Stream();
      (void)platform::rpc::SendAll(s.fd(), nested);
      EXPECT_TRUE(ClosedByServer(s.fd()));
      attackers.push_back(std::move(s));
    }
    return attackers;
  });
}

}  // namespace
}  // namespace common
