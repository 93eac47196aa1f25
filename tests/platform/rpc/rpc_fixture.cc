/*
 * Provides the helpers for the RPC server tests: a gate that holds handler threads until a test
 * opens it, readers that drain a raw socket under a receive timeout, a message counter built on
 * the stream parser, and the ServerTest fixture. StartServer must run first; it registers the test
 * methods and listens on a free loopback port. The handlers share gate_, entered_ and undone_ with
 * the test thread, so a test can hold a call mid-flight and watch what happens to it. TearDown
 * opens the gate before stopping the server, so no handler is left parked.
 */
#include "rpc_fixture.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "platform/rpc/handshake.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message.h"
#include "platform/rpc/message_stream.h"

namespace platform::rpc::testing {

// The flag is never cleared, so once the gate is opened every later Wait returns at once,
// including waits that start after TearDown opens it.
void Gate::Open() {
  {
    std::lock_guard lock(mu_);
    // The flag is set under the mutex, so a waiter that has just seen it false is already waiting
    // when notify_all runs and cannot miss the wakeup.
    open_ = true;
  }
  cv_.notify_all();
}

void Gate::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return open_; });
}

// A recv result of 0 is an orderly close. A negative result, which the timeout set here produces,
// also ends the loop; then closed is true only for a reset, so a timed-out read returns closed
// false along with whatever had arrived.
Received ReadUntilClosed(int fd, std::chrono::milliseconds timeout) {
  SetIoTimeout(fd, timeout);
  Received received;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      received.data.append(buf, static_cast<size_t>(n));
      continue;
    }
    received.closed = n == 0 || errno == ECONNRESET;
    return received;
  }
}

size_t ReadMessages(int fd, size_t count, std::chrono::milliseconds timeout) {
  SetIoTimeout(fd, timeout);
  std::string data;
  char buf[4096];
  // The whole buffer is reparsed after each recv. A close, timeout or error ends the loop early,
  // and the count seen so far is returned, which can be below count.
  while (CountMessages(data) < count) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return CountMessages(data);
}

size_t CountMessages(std::string_view bytes) {
  // The reply limits are used because the counted bytes are what the server sends back.
  MessageStream messages(kReplyLimits);
  messages.Append(bytes);
  size_t count = 0;
  // Counting stops at the first Next that yields no whole message, so a trailing partial message
  // is not counted.
  for (auto next = messages.Next(); next && *next; next = messages.Next()) ++count;
  return count;
}

std::string RequestBytes(uint32_t id, std::string_view method, const EchoRequest& record) {
  return EncodeRequest(id, method, EncodeRecord(record));
}

void ServerTest::StartServer(const ServerLimits& limits) {
  server_ = std::make_unique<Server>(std::string(kPath), limits, clock_);
  server_->Register<EchoRequest, EchoReply>("Test.Echo", [](const EchoRequest& req, EchoReply& reply) {
    reply.Text = req.Text;
    reply.Key = req.Key;
    reply.Num = req.Num;
    reply.Seen = true;
    return Result<void>{};
  });
  server_->Register<EchoRequest, EchoReply>("Test.Fail", [](const EchoRequest& req, EchoReply&) -> Result<void> {
    return Fail(req.Text.empty() ? "invalid token" : req.Text);
  });
  server_->Register<EchoRequest, EchoReply>("Test.Trust", [](const EchoRequest& req, EchoReply& reply,
                                                             CallContext& call) {
    reply.Seen = call.Trust(req.Num == 1 ? Standing::kHoldsWork : Standing::kTrusted);
    return Result<void>{};
  });
  server_->Register<EchoRequest, EchoReply>("Test.Lease", [this](const EchoRequest& req, EchoReply& reply,
                                                                 CallContext& call) {
    if (req.Num == 1) {
      // entered_ is raised before the wait, so a test polling it knows the handler is parked on
      // the gate.
      entered_.fetch_add(1);
      gate_.Wait();
    }
    // The callback is registered only after any wait on the gate, so a connection lost while the
    // handler is parked still leads to it.
    call.OnUndelivered([this] { undone_.fetch_add(1); });
    reply.Text = req.Text;
    return Result<void>{};
  });
  server_->Register<EchoRequest, EchoReply>("Test.WaitGate", [this](const EchoRequest& req, EchoReply& reply) {
    entered_.fetch_add(1);
    gate_.Wait();
    reply.Num = req.Num;
    return Result<void>{};
  });
  server_->Register<EchoRequest, EchoReply>("Test.OpenGate", [this](const EchoRequest&, EchoReply&) {
    gate_.Open();
    return Result<void>{};
  });
  // Port 0 lets the system pick a free port; the bound port is kept in port_ for Dial and
  // RawStream.
  auto port = server_->Listen("127.0.0.1", 0);
  // A failed ASSERT returns only from StartServer and leaves port_ at 0.
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  port_ = *port;
}

void ServerTest::TearDown() {
  // The gate is opened first so that any handler parked on it can return before Stop.
  gate_.Open();
  if (server_) server_->Stop();
}

std::unique_ptr<Client> ServerTest::Dial() {
  auto client = Client::Dial("127.0.0.1", port_, kPath);
  EXPECT_TRUE(client.has_value()) << client.error().Message();
  return client ? std::move(*client) : nullptr;
}

Socket ServerTest::RawStream() {
  auto s = DialTcp("127.0.0.1", port_);
  EXPECT_TRUE(s.has_value());
  auto rest = ClientHandshake(s->fd(), kPath);
  // The handshake must leave no bytes past the server's answer; otherwise they would be mixed into
  // what the test reads next.
  EXPECT_TRUE(rest.has_value() && rest->empty());
  SetIoTimeout(s->fd(), std::chrono::milliseconds(0));
  return std::move(*s);
}

}  // namespace platform::rpc::testing
