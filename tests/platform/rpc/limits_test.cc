// What the server grants a peer that has shown nothing, and what the client grants a server.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/client.h"
#include "platform/rpc/handshake.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message.h"
#include "platform/rpc/message_stream.h"
#include "platform/rpc/record.h"
#include "platform/rpc/peer_echo.h"
#include "platform/rpc/socket.h"
#include "rpc_fixture.h"

namespace platform::rpc {
namespace {

using namespace std::chrono_literals;
using testing::EchoReply;
using testing::EchoRequest;
using testing::kPath;
using testing::CountMessages;
using testing::Eventually;
using testing::ReadMessages;
using testing::ReadUntilClosed;
using testing::RequestBytes;

int ThreadCount() {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

bool Echoes(Client& client) {
  EchoReply reply;
  return client.Call("Test.Echo", EchoRequest{"ok", {}, 1}, reply).has_value() && reply.Text == "ok";
}

class LimitsTest : public testing::ServerTest {};

TEST_F(LimitsTest, ListensOnIPv6AndIPv4Together) {
  Socket probe(::socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  if (!probe.valid() || ::bind(probe.fd(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0) {
    GTEST_SKIP() << "this host has no IPv6 loopback address";
  }
  server_ = std::make_unique<Server>(std::string(kPath));
  server_->Register<EchoRequest, EchoReply>("Test.Echo", [](const EchoRequest& req, EchoReply& reply) {
    reply.Text = req.Text;
    return Result<void>{};
  });
  auto port = server_->Listen("", 0);
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  for (const char* host : {"::1", "127.0.0.1"}) {
    auto client = Client::Dial(host, *port, kPath);
    ASSERT_TRUE(client.has_value()) << host << ": " << client.error().Message();
    EXPECT_TRUE(Echoes(**client)) << host;
  }
}

// A server reads a connection's bytes whenever its thread comes to them, and times what it
// reads by its clock then. Sent behind a whole request in the same write, they are read before
// that request's answer goes out, so the answer shows they were timed before the clock moved.
TEST_F(LimitsTest, AHandshakeOrARequestNotFinishedInTimeEndsTheConnection) {
  StartServer({.handshake_timeout = 200ms, .message_timeout = 200ms});
  auto silent = DialTcp("127.0.0.1", port_);
  auto half_head = DialTcp("127.0.0.1", port_);
  ASSERT_TRUE(silent && half_head);
  ASSERT_TRUE(SendAll(half_head->fd(), "CONNECT /_taskRPC_ HTTP/1.0\r\n").has_value());
  Socket half_request = RawStream();  // answered after the two above were accepted
  const std::string request = RequestBytes(1, "Test.Echo", EchoRequest{"x", {}, 0});
  ASSERT_TRUE(SendAll(half_request.fd(), request + request.substr(0, request.size() / 2)).has_value());
  ASSERT_EQ(ReadMessages(half_request.fd(), 1), 1u);

  auto client = Dial();
  const auto start = clock_.MonotonicNow();
  clock_.Advance(200ms);
  for (int fd : {silent->fd(), half_head->fd(), half_request.fd()}) EXPECT_TRUE(ReadUntilClosed(fd, 5s).closed);
  EXPECT_LT(clock_.MonotonicNow() - start, 3s);
  // An idle stream is no late request, and calls have no time limit.
  clock_.Advance(300ms);
  ASSERT_TRUE(client);
  EXPECT_TRUE(Echoes(*client));
}

TEST_F(LimitsTest, EachRequestHasItsOwnTimeToArrive) {
  StartServer({.message_timeout = 1500ms});
  Socket s = RawStream();
  const std::string opening = RequestBytes(0, "Test.Echo", EchoRequest{"opening", {}, 0});
  const std::string first = RequestBytes(1, "Test.Echo", EchoRequest{"first", {}, 1});
  const std::string second = RequestBytes(2, "Test.Echo", EchoRequest{"second", {}, 2});
  // Each request takes 1 s to arrive, the second starting in the write that ends the first:
  // 2 s from the first byte to the last, each request well within its 1.5 s. The answer to the
  // request before each shows its first bytes were timed before the clock moved.
  ASSERT_TRUE(SendAll(s.fd(), opening + first.substr(0, 5)).has_value());
  ASSERT_EQ(ReadMessages(s.fd(), 1), 1u);
  clock_.Advance(1s);
  ASSERT_TRUE(SendAll(s.fd(), first.substr(5) + second.substr(0, 5)).has_value());
  size_t answers = ReadMessages(s.fd(), 1);
  ASSERT_EQ(answers, 1u);
  clock_.Advance(1s);
  ASSERT_TRUE(SendAll(s.fd(), second.substr(5)).has_value());
  ::shutdown(s.fd(), SHUT_WR);
  answers += CountMessages(ReadUntilClosed(s.fd()).data);
  EXPECT_EQ(answers, 2u);
}

TEST_F(LimitsTest, NewConnectionsCannotPushOutAStreamInItsGraceBeforeItShowsItsToken) {
  StartServer({.max_connections = 3, .first_call_grace = 10s});
  // A worker that has just connected and has not made its first call yet.
  auto worker = Dial();
  ASSERT_TRUE(worker);
  std::vector<Socket> flood;
  for (int i = 0; i < 50; ++i) {
    auto s = DialTcp("127.0.0.1", port_);
    ASSERT_TRUE(s.has_value());
    flood.push_back(std::move(*s));
  }
  EXPECT_TRUE(ReadUntilClosed(flood.front().fd(), 5s).closed);
  EXPECT_TRUE(Eventually([&] { return server_->Stats().connections <= 3; }));
  EchoReply reply;
  ASSERT_TRUE(worker->Call("Test.Trust", EchoRequest{}, reply).has_value());
  EXPECT_TRUE(reply.Seen);
}

TEST_F(LimitsTest, TheCallBudgetCountsWhatRequestsHoldDecoded) {
  // Requests of 200 values each, which a record ignores: 0.2 KiB on the wire, 5 KiB decoded.
  constexpr size_t kValues = 200;
  StartServer({.max_call_bytes_per_connection = 16 << 10, .threads = 2});
  Socket flood = RawStream();
  std::string requests;
  for (uint32_t id = 0; id < 20; ++id) {
    StringSink sink{requests};
    Packer pk(sink);
    pk.pack_array(4);
    pk.pack(0);
    pk.pack(id);
    pk.pack(std::string("Test.WaitGate"));
    pk.pack_array(1);
    pk.pack_map(1);
    pk.pack(std::string("Padding"));
    pk.pack_array(kValues);
    for (size_t i = 0; i < kValues; ++i) pk.pack_nil();
  }
  ASSERT_TRUE(SendAll(flood.fd(), requests).has_value());
  ASSERT_TRUE(Eventually([&] { return entered_.load() == 2; }));
  // Calls are held to the connection's share by what they hold, not by their wire bytes.
  const size_t held = server_->Stats().call_bytes;
  EXPECT_GE(held, 2 * kValues * sizeof(msgpack::object));
  EXPECT_LE(held, (16u << 10) + kValues * 32 + 1024);
  gate_.Open();
  ::shutdown(flood.fd(), SHUT_WR);
  const auto answers = ReadUntilClosed(flood.fd());
  EXPECT_EQ(CountMessages(answers.data), 20u);
  EXPECT_EQ(server_->Stats().call_bytes, 0u);
}

TEST_F(LimitsTest, AtTheConnectionCapTheOldestUntrustedConnectionMakesRoom) {
  StartServer({.max_connections = 4});
  auto trusted = Dial();
  ASSERT_TRUE(trusted);
  EchoReply reply;
  ASSERT_TRUE(trusted->Call("Test.Trust", EchoRequest{}, reply).has_value());
  std::vector<Socket> idle;
  for (int i = 0; i < 20; ++i) {
    auto s = DialTcp("127.0.0.1", port_);
    ASSERT_TRUE(s.has_value());
    idle.push_back(std::move(*s));
  }
  EXPECT_TRUE(Eventually([&] { return server_->Stats().connections <= 4; }));
  // The oldest idle ones were closed to make room, the newest three are still served.
  EXPECT_TRUE(ReadUntilClosed(idle.front().fd(), 5s).closed);
  ASSERT_TRUE(SendAll(idle.back().fd(), "CONNECT /_taskRPC_ HTTP/1.0\r\n\r\n").has_value());
  char status[64] = {};
  EXPECT_GT(::recv(idle.back().fd(), status, sizeof status - 1, 0), 0);
  EXPECT_TRUE(std::string(status).starts_with("HTTP/1.0 200"));
  // A new worker gets in during the flood, and the trusted one was never closed.
  auto fresh = Dial();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(Echoes(*fresh));
  EXPECT_TRUE(Echoes(*trusted));
}

TEST_F(LimitsTest, WhenEveryConnectionIsTrustedANewOneIsClosed) {
  StartServer({.max_connections = 2});
  auto first = Dial();
  auto second = Dial();
  ASSERT_TRUE(first && second);
  EchoReply reply;
  ASSERT_TRUE(first->Call("Test.Trust", EchoRequest{}, reply).has_value());
  ASSERT_TRUE(reply.Seen);
  ASSERT_TRUE(second->Call("Test.Trust", EchoRequest{}, reply).has_value());
  ASSERT_TRUE(reply.Seen);
  auto third = DialTcp("127.0.0.1", port_);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(ReadUntilClosed(third->fd(), 5s).closed);
  EXPECT_TRUE(Echoes(*first));
  EXPECT_TRUE(Echoes(*second));
}

TEST_F(LimitsTest, ATrustedConnectionIdleForLongMakesRoom) {
  StartServer({.max_connections = 2});
  auto idle = Dial();
  auto busy = Dial();
  ASSERT_TRUE(idle && busy);
  EchoReply reply;
  ASSERT_TRUE(idle->Call("Test.Trust", EchoRequest{"", {}, 1}, reply).has_value());  // holds work
  ASSERT_TRUE(busy->Call("Test.Trust", EchoRequest{}, reply).has_value());
  clock_.Advance(ServerLimits{}.idle_timeout);
  ASSERT_TRUE(busy->Call("Test.Trust", EchoRequest{}, reply).has_value());
  // The one that made no call for the idle timeout goes, the one that keeps calling stays.
  auto fresh = Dial();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(Echoes(*fresh));
  EXPECT_TRUE(Echoes(*busy));
  EXPECT_FALSE(Echoes(*idle));
}

TEST_F(LimitsTest, APeerThatDoesNotReadItsRepliesIsNotReadEither) {
  StartServer({.max_reply_bytes_per_connection = 256 << 10});
  Socket greedy = RawStream();
  ASSERT_TRUE(SetNonBlocking(greedy.fd()));
  // Requests written until the server stops taking them; nothing is read.
  const std::string request = RequestBytes(7, "Test.Echo", EchoRequest{std::string(1000, 'r'), {}, 0});
  std::string requests;
  for (int i = 0; i < 20000; ++i) requests += request;
  size_t offset = 0;
  for (int stalls = 0; stalls < 50 && offset < requests.size();) {
    const ssize_t n = ::send(greedy.fd(), requests.data() + offset, requests.size() - offset, MSG_NOSIGNAL);
    if (n > 0) {
      offset += static_cast<size_t>(n);
      stalls = 0;
      continue;
    }
    ASSERT_EQ(errno, EAGAIN);
    ++stalls;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_LT(offset, requests.size()) << "the server read every request";
  const size_t sent = offset / request.size();
  // The queued replies stay near the connection's share; the rest waits in the sockets.
  EXPECT_LE(server_->Stats().queued_reply_bytes, (256u << 10) + 64 * 1100);
  auto other = Dial();
  ASSERT_TRUE(other);
  EXPECT_TRUE(Echoes(*other));
  // Once the peer reads, every request it sent is answered.
  ASSERT_TRUE(::shutdown(greedy.fd(), SHUT_WR) == 0);
  MessageStream replies(kReplyLimits);
  size_t answered = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(greedy.fd(), buf, sizeof buf, 0);
    if (n < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (n <= 0) break;
    replies.Append(std::string_view(buf, static_cast<size_t>(n)));
    while (auto next = replies.Next()) {
      if (!*next) break;
      ++answered;
    }
  }
  EXPECT_EQ(answered, sent);
  EXPECT_EQ(server_->Stats().queued_reply_bytes, 0u);
}

TEST_F(LimitsTest, AFloodOfCallsWaitsForTheServingThreads) {
  StartServer({.max_calls_per_connection = 4, .threads = 2});
  const int threads_before = ThreadCount();
  Socket flood = RawStream();
  std::string requests;
  for (uint32_t id = 0; id < 40; ++id) requests += RequestBytes(id, "Test.WaitGate", EchoRequest{"", {}, id});
  ASSERT_TRUE(SendAll(flood.fd(), requests).has_value());
  ASSERT_TRUE(Eventually([&] { return entered_.load() == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(entered_.load(), 2);  // both serving threads wait; the other calls wait their turn
  EXPECT_EQ(ThreadCount(), threads_before);
  gate_.Open();
  ::shutdown(flood.fd(), SHUT_WR);
  const auto answers = ReadUntilClosed(flood.fd());
  EXPECT_TRUE(answers.closed);
  EXPECT_EQ(CountMessages(answers.data), 40u);
}

TEST_F(LimitsTest, AnErrorRepeatsOnlyTheStartOfAPeersBytes) {
  StartServer();
  auto client = Dial();
  ASSERT_TRUE(client);
  const std::string method(60000, 'm');
  EchoReply reply;
  auto unknown = client->Call(method, EchoRequest{}, reply);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "rpc: can't find method " + std::string(kMaxEchoBytes, 'm') + "...");
  // A cut never splits a UTF-8 character.
  const std::string accents = std::string(kMaxEchoBytes - 1, 'a') + "\xc3\xa9\xc3\xa9";
  EXPECT_EQ(PeerEcho(accents), std::string(kMaxEchoBytes - 1, 'a') + "...");
  EXPECT_EQ(PeerEcho("short"), "short");
}

// A server of our own making that answers the handshake and then sends `reply`.
class FakeServer {
 public:
  explicit FakeServer(std::string reply, bool answer_handshake = true) {
    auto listener = ListenTcp("127.0.0.1", 0);
    EXPECT_TRUE(listener.has_value());
    listener_ = std::move(*listener);
    port_ = *LocalPort(listener_.fd());
    thread_ = std::thread([this, reply = std::move(reply), answer_handshake] {
      Socket conn(::accept(listener_.fd(), nullptr, nullptr));
      char buf[4096];
      (void)::recv(conn.fd(), buf, sizeof buf, 0);
      if (answer_handshake) (void)SendAll(conn.fd(), "HTTP/1.0 200 Connected to Task RPC\r\n\r\n");
      (void)::recv(conn.fd(), buf, sizeof buf, 0);  // a request
      (void)SendAll(conn.fd(), reply);
      // Stays silent until the client hangs up.
      while (::recv(conn.fd(), buf, sizeof buf, 0) > 0) {
      }
    });
  }
  ~FakeServer() { thread_.join(); }
  int port() const { return port_; }

 private:
  Socket listener_;
  int port_ = 0;
  std::thread thread_;
};

TEST(ClientLimitsTest, AReplyThatWouldPassTheCapEndsTheConnectionAtItsHeader) {
  // A reply announcing 100 MiB of bytes, of which only the header comes.
  std::string reply("\x94\x01\x00\xc0\xc6\x06\x40\x00\x00", 9);
  FakeServer server(reply);
  auto client = Client::Dial("127.0.0.1", server.port(), kPath);
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  EchoReply answer;
  auto called = (*client)->Call("Test.Echo", EchoRequest{}, answer);
  ASSERT_FALSE(called.has_value());
  EXPECT_EQ(called.error().Message(), "connection is shut down");
}

TEST(ClientLimitsTest, AServerThatNeverAnswersTheHandshakeFailsTheDial) {
  FakeServer server("", /*answer_handshake=*/false);
  const auto start = std::chrono::steady_clock::now();
  auto client = Client::Dial("127.0.0.1", server.port(), kPath, 200ms);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Message(), "read: i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace platform::rpc
