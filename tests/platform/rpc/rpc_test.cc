/*
 * Runs end-to-end tests of the RPC client and server over loopback TCP, each on a fresh server
 * started with default limits. Some tests go through Client, while others write raw bytes after or
 * together with the CONNECT handshake to reach inputs a client would not send. Tests that need a
 * call held open use Test.WaitGate or Test.Lease: they wait on entered_ until the handler is
 * parked, act, and then open the gate. The cases cover byte fidelity, concurrency, error text and
 * kind, handshake rejection, size limits and shutdown.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "platform/rpc/client.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message.h"
#include "platform/rpc/record.h"
#include "platform/rpc/socket.h"
#include "rpc_fixture.h"

namespace platform::rpc {
namespace {

using testing::EchoReply;
using testing::EchoRequest;
using testing::kPath;
using testing::Eventually;
using testing::ReadUntilClosed;
using testing::RequestBytes;

class RpcTest : public testing::ServerTest {
 protected:
  // Every test gets a listening server and a valid port_ before its body runs.
  void SetUp() override { StartServer(); }
};

TEST_F(RpcTest, RecordsArriveByteIdentical) {
  auto client = Dial();
  ASSERT_TRUE(client);
  // The explicit length keeps the embedded NUL and what follows it: 4 + 2 + 1 + 4 = 11 bytes. The
  // const char* constructor would stop at the NUL and leave only 6.
  const std::string text("name\xff\xfe\0tail", 11);
  const std::vector<uint8_t> key = {0x00, 0xff, 0x80, 0x00, 0x7f};
  // The int64 extremes check that both sign and full width survive encoding and decoding.
  for (int64_t num : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0},
                      std::numeric_limits<int64_t>::max()}) {
    EchoReply reply;
    auto r = client->Call("Test.Echo", EchoRequest{text, key, num}, reply);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(reply.Text, text);
    EXPECT_EQ(reply.Key, key);
    EXPECT_EQ(reply.Num, num);
    EXPECT_TRUE(reply.Seen);
  }
}

TEST_F(RpcTest, ManyCallsInFlightOnOneConnection) {
  auto client = Dial();
  ASSERT_TRUE(client);
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  // 16 threads make 20 calls each, 320 in all, on one client. Each num is unique (thread 3, call 7
  // gives 3007), so a reply matched to the wrong call fails the check.
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const int64_t num = t * 1000 + i;
        EchoReply reply;
        if (client->Call("Test.Echo", EchoRequest{std::to_string(num), {}, num}, reply) &&
            reply.Num == num && reply.Text == std::to_string(num))
          good.fetch_add(1);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(good.load(), 16 * 20);
}

TEST_F(RpcTest, RepliesComeInTheOrderCallsFinish) {
  auto client = Dial();
  ASSERT_TRUE(client);
  Result<void> waited;
  EchoReply waited_reply;
  // The first call parks in its handler until the second call opens the gate; if one connection
  // served calls strictly one at a time, the test would hang here.
  std::thread first([&] { waited = client->Call("Test.WaitGate", EchoRequest{"", {}, 41}, waited_reply); });
  while (entered_.load() == 0) std::this_thread::yield();
  // The second call on the same connection answers while the first still waits for it.
  EchoReply opened;
  ASSERT_TRUE(client->Call("Test.OpenGate", EchoRequest{}, opened).has_value());
  first.join();
  ASSERT_TRUE(waited.has_value()) << waited.error().Message();
  EXPECT_EQ(waited_reply.Num, 41);
}

TEST_F(RpcTest, AReplyThatCannotGoOutHasItsMethodUndone) {
  auto client = Dial();
  ASSERT_TRUE(client);
  EchoReply reply;
  // A reply that is delivered must leave undone_ at 0; this is the baseline for the lost case
  // below.
  ASSERT_TRUE(client->Call("Test.Lease", EchoRequest{"delivered", {}, 0}, reply).has_value());
  EXPECT_EQ(reply.Text, "delivered");
  EXPECT_EQ(undone_.load(), 0);
  // The caller resets its connection while its call runs.
  Socket gone = RawStream();
  // Num 1 makes the handler park on the gate, so the reset below lands while the call is still
  // running.
  ASSERT_TRUE(SendAll(gone.fd(), RequestBytes(1, "Test.Lease", EchoRequest{"lost", {}, 1})).has_value());
  ASSERT_TRUE(Eventually([&] { return entered_.load() == 1; }));
  // Linger on with a zero timeout makes close send a reset instead of an orderly close.
  const linger reset{1, 0};
  ASSERT_EQ(::setsockopt(gone.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  gone.Close();
  // The client dialed at the top is still open, so a count of 1 means the server has dropped the
  // reset stream. Only then is the gate opened, leaving the handler's reply nowhere to go.
  ASSERT_TRUE(Eventually([&] { return server_->Stats().connections == 1; }));
  gate_.Open();
  EXPECT_TRUE(Eventually([&] { return undone_.load() == 1; }));
}

// A caller ends its stream only once it stopped waiting (a worker that gave the connection
// up, or exited), yet its socket would still take the reply.
TEST_F(RpcTest, AReplyThatHandsOverWorkIsTakenBackWhenTheCallerHasEndedItsStream) {
  Socket ended = RawStream();
  ASSERT_TRUE(SendAll(ended.fd(), RequestBytes(1, "Test.Lease", EchoRequest{"late", {}, 1})).has_value());
  ASSERT_TRUE(Eventually([&] { return entered_.load() == 1; }));
  // Only the write side is shut; the socket can still receive, so an empty answer shows the server
  // held the reply back rather than failing to reach the socket.
  ASSERT_EQ(::shutdown(ended.fd(), SHUT_WR), 0);
  gate_.Open();
  const auto [answer, closed] = ReadUntilClosed(ended.fd());
  EXPECT_TRUE(closed);
  EXPECT_TRUE(answer.empty()) << "the reply went out";
  EXPECT_EQ(undone_.load(), 1);
}

TEST_F(RpcTest, MethodErrorsTravelAsTheirText) {
  auto client = Dial();
  ASSERT_TRUE(client);
  EchoReply reply;
  // The sentinel shows that a failed call leaves the caller's reply untouched.
  reply.Text = "untouched";
  auto failed = client->Call("Test.Fail", EchoRequest{}, reply);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "invalid token");
  EXPECT_EQ(reply.Text, "untouched");

  auto unknown = client->Call("Nope.Nope", EchoRequest{}, reply);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "rpc: can't find method Nope.Nope");
  // The connection stays usable after both.
  EXPECT_TRUE(client->Call("Test.Echo", EchoRequest{}, reply).has_value());
}

TEST_F(RpcTest, AMethodErrorIsThePeersWhateverItsText) {
  auto client = Dial();
  ASSERT_TRUE(client);
  EchoReply reply;
  // Both texts look like local client errors, yet they come from the handler. They must still have
  // kind kPeer and must not be classified as a lost connection or a missing reply.
  for (const std::string text : {"connection is shut down", "rpc: no reply to Test.Echo within 5 ms"}) {
    auto failed = client->Call("Test.Fail", EchoRequest{text, {}, 0}, reply);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().Message(), text);
    EXPECT_EQ(failed.error().kind(), Error::Kind::kPeer) << text;
    EXPECT_FALSE(ConnectionLost(failed.error())) << text;
    EXPECT_FALSE(NoReply(failed.error())) << text;
  }
}

TEST_F(RpcTest, RequestSentTogetherWithTheHandshakeIsServed) {
  auto s = DialTcp("127.0.0.1", port_);
  ASSERT_TRUE(s.has_value());
  const std::string request = EncodeRequest(3, "Test.Echo", EncodeRecord(EchoRequest{"hi", {}, 5}));
  // The request goes in the same send as the handshake head, so the server has to serve bytes that
  // arrived before it answered CONNECT.
  ASSERT_TRUE(SendAll(s->fd(), "CONNECT /_taskRPC_ HTTP/1.0\r\n\r\n" + request).has_value());
  ::shutdown(s->fd(), SHUT_WR);
  const auto [answer, closed] = ReadUntilClosed(s->fd());
  EXPECT_TRUE(closed);
  const std::string_view status = "HTTP/1.0 200 Connected to Task RPC\r\n\r\n";
  ASSERT_TRUE(answer.starts_with(status)) << answer;
  // The reply is decoded from the bytes that follow the status line.
  msgpack::object_handle handle = msgpack::unpack(answer.data() + status.size(), answer.size() - status.size());
  auto reply = ParseReply(handle.get());
  ASSERT_TRUE(reply.has_value()) << reply.error().Message();
  EXPECT_EQ(reply->id, 3u);
  EXPECT_FALSE(reply->error.has_value());
  EchoReply echoed;
  ASSERT_TRUE(DecodeRecord(*reply->record, echoed).has_value());
  EXPECT_EQ(echoed.Text, "hi");
  EXPECT_EQ(echoed.Num, 5);
}

TEST_F(RpcTest, RequestWithoutOneRecordIsAnsweredWithAnError) {
  Socket s = RawStream();
  std::string message;
  StringSink sink{message};
  msgpack::packer<StringSink> pk(sink);
  // The array has four elements, and its last one, the list of records, is empty. The server
  // answers this with an error keyed to id 7 instead of dropping the connection.
  pk.pack_array(4);
  pk.pack(0);
  pk.pack(7u);
  pk.pack(std::string("Test.Echo"));
  pk.pack_array(0);
  ASSERT_TRUE(SendAll(s.fd(), message).has_value());
  ::shutdown(s.fd(), SHUT_WR);
  const auto [answer, closed] = ReadUntilClosed(s.fd());
  EXPECT_TRUE(closed);
  msgpack::object_handle handle = msgpack::unpack(answer.data(), answer.size());
  auto reply = ParseReply(handle.get());
  ASSERT_TRUE(reply.has_value()) << reply.error().Message();
  EXPECT_EQ(reply->id, 7u);
  EXPECT_EQ(reply->error.value_or(""), "rpc: a request carries exactly one record");
}

TEST_F(RpcTest, StoppingTheServerFailsCallsInFlightAndLater) {
  auto client = Dial();
  ASSERT_TRUE(client);
  Result<void> in_flight;
  std::thread caller([&] {
    EchoReply reply;
    in_flight = client->Call("Test.WaitGate", EchoRequest{}, reply);
  });
  while (entered_.load() == 0) std::this_thread::yield();
  std::thread stopper([&] { server_->Stop(); });
  caller.join();  // fails as soon as the connection is cut, before the handler returns
  ASSERT_FALSE(in_flight.has_value());
  EXPECT_EQ(in_flight.error().Message(), "connection is shut down");
  gate_.Open();
  stopper.join();
  EchoReply reply;
  auto later = client->Call("Test.Echo", EchoRequest{}, reply);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().Message(), "connection is shut down");
  // A new dial fails because the server no longer listens on port_.
  EXPECT_FALSE(Client::Dial("127.0.0.1", port_, kPath).has_value());
}

TEST_F(RpcTest, ClosedClientFailsEveryCall) {
  auto client = Dial();
  ASSERT_TRUE(client);
  client->Close();
  EchoReply reply;
  auto r = client->Call("Test.Echo", EchoRequest{}, reply);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "connection is shut down");
}

TEST_F(RpcTest, PeerCuttingTheConnectionFailsCalls) {
  // A peer that completes the handshake, takes one request and hangs up.
  auto listener = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  // The listener was bound to port 0, so its real port is read back for the client.
  const int port = *LocalPort(listener->fd());
  std::thread peer([&] {
    Socket conn(::accept(listener->fd(), nullptr, nullptr));
    ASSERT_TRUE(conn.valid());
    char buf[256];
    (void)RecvSome(conn.fd(), buf, sizeof buf);  // the CONNECT head
    // The peer answers with the same status line the server sends, so Client::Dial succeeds.
    ASSERT_TRUE(SendAll(conn.fd(), "HTTP/1.0 200 Connected to Task RPC\r\n\r\n").has_value());
    (void)RecvSome(conn.fd(), buf, sizeof buf);
  });
  auto client = Client::Dial("127.0.0.1", port, kPath);
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  EchoReply reply;
  auto r = (*client)->Call("Test.Echo", EchoRequest{}, reply);
  // The call returns once the peer thread finishes and its connection goes away; the join comes
  // after it.
  peer.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "connection is shut down");
  // Once the connection is lost, later calls on the same client keep failing the same way.
  r = (*client)->Call("Test.Echo", EchoRequest{}, reply);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "connection is shut down");
}

TEST_F(RpcTest, OtherPathsAndMethodsGetAnHttpErrorAndAreClosed) {
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"CONNECT /other HTTP/1.0\r\n\r\n", "HTTP/1.0 404 "},
      {"GET /_taskRPC_ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.0 405 "},
      {"garbage\r\n\r\n", "HTTP/1.0 400 "},
      // A head past 8192 bytes is closed unanswered, however well it ends.
      {"CONNECT /_taskRPC_ HTTP/1.0\r\nX-Padding: " + std::string(9000, 'p') + "\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    auto s = DialTcp("127.0.0.1", port_);
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(SendAll(s->fd(), c.request).has_value());
    const auto answer = ReadUntilClosed(s->fd());
    EXPECT_TRUE(answer.closed) << c.request;
    // starts_with("") holds for any answer, so the unanswered case is checked by the exact
    // comparison below.
    EXPECT_TRUE(answer.data.starts_with(c.status)) << c.request;
    if (*c.status == '\0') {
      EXPECT_EQ(answer.data, "");
    }
  }
  // Client::Dial surfaces the server's 404 in its error message.
  auto wrong = Client::Dial("127.0.0.1", port_, "/elsewhere");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().Message().find("404"), std::string::npos) << wrong.error().Message();
}

TEST_F(RpcTest, RequestOverTheLimitClosesTheConnectionAtItsHeader) {
  Socket s = RawStream();
  // A request whose record announces one byte more than a request may hold; only its
  // header is sent, and the server does not wait for the rest.
  std::string head;
  StringSink sink{head};
  msgpack::packer<StringSink> pk(sink);
  pk.pack_array(4);
  pk.pack(0);
  pk.pack(1u);
  pk.pack(std::string("Test.Echo"));
  pk.pack_array(1);
  pk.pack_map(1);
  pk.pack(std::string("Key"));
  // pack_bin writes only the bin header with its length, no body. The server must reject on the
  // announced size; if it waited for 65536 body bytes, the read would time out with closed false.
  pk.pack_bin(static_cast<uint32_t>(kMaxRequestBytes));
  ASSERT_TRUE(SendAll(s.fd(), head).has_value());
  const auto answer = ReadUntilClosed(s.fd());
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.data, "");
}

TEST_F(RpcTest, OversizedRequestFailsWithoutBreakingTheConnection) {
  auto client = Dial();
  ASSERT_TRUE(client);
  EchoReply reply;
  // The Key alone is kMaxRequestBytes long, so the encoded request with its framing exceeds the
  // limit. The follow-up call then checks that the connection still works.
  auto big = client->Call("Test.Echo", EchoRequest{"", std::vector<uint8_t>(kMaxRequestBytes, 1), 0}, reply);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message(), "rpc: request exceeds 65536 bytes");
  EXPECT_TRUE(client->Call("Test.Echo", EchoRequest{"ok", {}, 1}, reply).has_value());
  EXPECT_EQ(reply.Text, "ok");
}

}  // namespace
}  // namespace platform::rpc
