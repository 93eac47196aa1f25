#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/client.h"
#include "platform/rpc/frame_reader.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message.h"
#include "platform/rpc/record.h"
#include "platform/rpc/socket.h"
#include "rpc_fixture.h"
#include "tests/fakes/clock/manual_clock.h"

namespace platform::rpc {
namespace {

using namespace std::chrono_literals;
using testing::EchoReply;
using testing::EchoRequest;
using testing::Gate;
using testing::kPath;

// How long a test waits for what must happen at once before it fails.
constexpr auto kFailAfter = 10s;

// The agent's end of one connection, scripted by the test: it answers the CONNECT, reads
// requests only when told to and sends any reply it is told to, asked for or not.
class ScriptedPeer {
 public:
  ScriptedPeer() {
    auto listener = ListenTcp("127.0.0.1", 0);
    EXPECT_TRUE(listener.has_value());
    listener_ = std::move(*listener);
    port_ = *LocalPort(listener_.fd());
    accepted_ = std::thread([this] {
      conn_ = Socket(::accept(listener_.fd(), nullptr, nullptr));
      char head[256];
      (void)RecvSome(conn_.fd(), head, sizeof head);  // the CONNECT head, alone in its segment
      EXPECT_TRUE(SendAll(conn_.fd(), "HTTP/1.0 200 Connected to Task RPC\r\n\r\n").has_value());
      reader_ = std::make_unique<FrameReader>(conn_.fd(), "", kRequestLimits);
    });
  }
  ~ScriptedPeer() {
    if (accepted_.joinable()) accepted_.join();
  }

  // The client, dialled once the peer listens.
  std::unique_ptr<Client> Dial(ClientHooks hooks, const Clock& clock = SystemClock()) {
    auto client = Client::Dial("127.0.0.1", port_, kPath, 10s, std::move(hooks), clock);
    EXPECT_TRUE(client.has_value()) << client.error().Message();
    accepted_.join();
    return client ? std::move(*client) : nullptr;
  }

  // The method of the next request.
  std::string ReadRequest() {
    auto message = reader_->Next();
    EXPECT_TRUE(message.has_value());
    if (!message) return "";
    auto request = ParseRequest(message->get());
    EXPECT_TRUE(request.has_value());
    return request ? std::string(request->method) : "";
  }

  void Reply(uint32_t id, int64_t num) {
    EchoReply reply;
    reply.Num = num;
    EXPECT_TRUE(SendAll(conn_.fd(), EncodeReply(id, EncodeRecord(reply))).has_value());
  }

 private:
  Socket listener_;
  int port_ = 0;
  Socket conn_;
  std::unique_ptr<FrameReader> reader_;
  std::thread accepted_;
};

// The roles the client's callers took, by method, for a test to wait on.
class Roles {
 public:
  std::function<void(std::string_view, CallerRole)> hook() {
    return [this](std::string_view method, CallerRole role) {
      std::lock_guard lock(mu_);
      taken_.emplace(std::string(method), role);
      changed_.notify_all();
    };
  }
  bool WaitFor(const std::string& method, CallerRole role) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kFailAfter, [&] { return taken_.contains({method, role}); });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::pair<std::string, CallerRole>> taken_;
};

// A call on its own thread.
std::future<Result<EchoReply>> CallAsync(Client& client, std::string method, std::chrono::milliseconds deadline = 0ms) {
  return std::async(std::launch::async, [&client, method = std::move(method), deadline]() -> Result<EchoReply> {
    EchoReply reply;
    if (auto called = client.Call(method, EchoRequest{}, reply, deadline); !called) return Fail(called.error());
    return reply;
  });
}

bool Done(std::future<Result<EchoReply>>& call) { return call.wait_for(kFailAfter) == std::future_status::ready; }

// Runs `undo` on the way out, before the calls' futures wait for their threads.
struct AtExit {
  std::function<void()> undo;
  ~AtExit() { undo(); }
};

TEST(ClientTest, TheReadingPassesToACallerThatWaitsNotToOneStuckWriting) {
  ScriptedPeer peer;
  Roles roles;
  Gate held, release;
  std::atomic<bool> hold_next{false};
  auto client = peer.Dial({.send =
                               [&](int fd, const iovec* pieces, size_t count) {
                                 if (hold_next.exchange(false)) {
                                   held.Open();
                                   release.Wait();
                                 }
                                 return TrySend(fd, pieces, count);
                               },
                           .on_role = roles.hook(),
                           .watch_deadlines = false});
  ASSERT_TRUE(client);

  // Call 0 goes out and its caller reads; call 1's caller becomes the writer and is held in
  // its send; call 2 queues behind it and waits.
  auto first = CallAsync(*client, "First");
  std::future<Result<EchoReply>> writer, third;
  const AtExit unblock{[&] {
    release.Open();
    client->Close();
  }};
  ASSERT_EQ(peer.ReadRequest(), "First");
  ASSERT_TRUE(roles.WaitFor("First", CallerRole::kReading));
  hold_next = true;
  writer = CallAsync(*client, "Writer");
  held.Wait();
  third = CallAsync(*client, "Third");
  ASSERT_TRUE(roles.WaitFor("Third", CallerRole::kWaiting));

  // Both replies arrive while the writer is still held: the first caller takes its own and
  // must leave the reading to the third, which waits, rather than to the writer.
  peer.Reply(0, 10);
  peer.Reply(2, 12);
  ASSERT_TRUE(Done(first));
  ASSERT_TRUE(Done(third)) << "the third call's reply arrived, but nobody read it";
  ASSERT_TRUE(third.get().has_value());
  release.Open();

  ASSERT_EQ(peer.ReadRequest(), "Writer");
  peer.Reply(1, 11);
  ASSERT_TRUE(Done(writer));
  auto written = writer.get();
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  EXPECT_EQ(written->Num, 11);
}

TEST(ClientTest, ACallPastItsDeadlineEndsAloneAndTheOthersStillGetTheirReplies) {
  ScriptedPeer peer;
  Roles roles;
  auto client = peer.Dial({.send = {}, .on_role = roles.hook(), .watch_deadlines = false});
  ASSERT_TRUE(client);

  // The due call reads, the patient one waits behind it.
  auto due = CallAsync(*client, "Test.Due", 15s);
  const AtExit unblock{[&] { client->Close(); }};
  ASSERT_EQ(peer.ReadRequest(), "Test.Due");
  ASSERT_TRUE(roles.WaitFor("Test.Due", CallerRole::kReading));
  auto patient = CallAsync(*client, "Test.Patient", 1h);
  ASSERT_EQ(peer.ReadRequest(), "Test.Patient");
  ASSERT_TRUE(roles.WaitFor("Test.Patient", CallerRole::kWaiting));

  const auto start = SystemClock().MonotonicNow();
  EXPECT_FALSE(client->ExpireOverdue(start));
  EXPECT_TRUE(client->ExpireOverdue(start + 15s));
  ASSERT_TRUE(Done(due));
  const auto due_result = due.get();
  ASSERT_FALSE(due_result.has_value());
  EXPECT_EQ(due_result.error().Message(), "rpc: no reply to Test.Due within 15000 ms");
  EXPECT_TRUE(NoReply(due_result.error()));
  EXPECT_FALSE(ConnectionLost(due_result.error())) << "the connection goes on";

  // The late reply to the call that ended is dropped; the other call takes its own.
  peer.Reply(0, 10);
  peer.Reply(1, 11);
  ASSERT_TRUE(Done(patient));
  const auto patient_result = patient.get();
  ASSERT_TRUE(patient_result.has_value()) << patient_result.error().Message();
  EXPECT_EQ(patient_result->Num, 11);

  // A later call on the same connection.
  auto later = CallAsync(*client, "Test.Later", 1h);
  ASSERT_EQ(peer.ReadRequest(), "Test.Later");
  peer.Reply(2, 12);
  ASSERT_TRUE(Done(later));
  EXPECT_EQ(later.get()->Num, 12);
}

TEST(ClientTest, AConnectionSilentWhileACallWaitsIsGivenUpAndFreesAStuckWriter) {
  ScriptedPeer peer;
  Gate writing;
  std::atomic<bool> stick_next{false};
  auto client = peer.Dial({.send =
                               [&](int fd, const iovec* pieces, size_t count) {
                                 if (stick_next.exchange(false)) {
                                   // A send on a socket the peer no longer reads: it ends only
                                   // when the socket is shut down.
                                   writing.Open();
                                   char byte;
                                   (void)::recv(fd, &byte, 1, MSG_PEEK);
                                 }
                                 return TrySend(fd, pieces, count);
                               },
                           .on_role = {},
                           .watch_deadlines = false,
                           .give_up_after = 30s});
  ASSERT_TRUE(client);

  auto due = CallAsync(*client, "Test.Due", 5s);
  std::future<Result<EchoReply>> stuck;
  const AtExit unblock{[&] { client->Close(); }};
  ASSERT_EQ(peer.ReadRequest(), "Test.Due");
  stick_next = true;
  stuck = CallAsync(*client, "Test.Stuck", 1h);
  writing.Wait();

  // The due call ends at its deadline; the connection stays until it was silent for 30 s
  // since that call went out, although no call is due any longer.
  const auto start = SystemClock().MonotonicNow();
  EXPECT_TRUE(client->ExpireOverdue(start + 5s));
  ASSERT_TRUE(Done(due));
  EXPECT_TRUE(NoReply(due.get().error()));
  EXPECT_FALSE(client->ExpireOverdue(start + 20s));
  EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(client->ExpireOverdue(start + 31s));
  ASSERT_TRUE(Done(stuck));
  const auto stuck_result = stuck.get();
  ASSERT_FALSE(stuck_result.has_value());
  EXPECT_EQ(stuck_result.error().Message(), "connection is shut down");
  EXPECT_TRUE(ConnectionLost(stuck_result.error()));

  EchoReply reply;
  auto later = client->Call("Test.Later", EchoRequest{}, reply, 1h);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().Message(), "connection is shut down");
  EXPECT_FALSE(ConnectionLost(Error("invalid token")));
}

TEST(ClientTest, TheClientsOwnThreadEndsACallPastItsDeadlineAndGivesUpASilentConnection) {
  ScriptedPeer peer;
  fakes::ManualClock clock(1'700'000'000);
  auto client = peer.Dial({.send = {}, .on_role = {}, .watch_deadlines = true, .give_up_after = 300ms}, clock);
  ASSERT_TRUE(client);
  // A call without a deadline sets none; the next one's wakes the thread, which would look
  // again only once the clock has moved on far more.
  auto unbounded = CallAsync(*client, "Test.Unbounded");
  ASSERT_EQ(peer.ReadRequest(), "Test.Unbounded");
  auto bounded = CallAsync(*client, "Test.Bounded", 5ms);
  ASSERT_EQ(peer.ReadRequest(), "Test.Bounded");
  clock.Advance(5ms);
  ASSERT_TRUE(Done(bounded));
  EXPECT_EQ(bounded.get().error().Message(), "rpc: no reply to Test.Bounded within 5 ms");
  // Nothing arrives at all: the connection is given up.
  clock.Advance(295ms);
  ASSERT_TRUE(Done(unbounded));
  EXPECT_EQ(unbounded.get().error().Message(), "connection is shut down");
}

}  // namespace
}  // namespace platform::rpc
