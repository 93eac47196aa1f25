#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "platform/http/transport.h"
#include "tests/platform/http/local_server.h"
#include "tests/platform/http/nginx_peer.h"
#include "tests/platform/http/stale_bytes_server.h"
#include "tests/platform/http/streams.h"

namespace platform::http {
namespace {

using testing_http::RawServer;
using testing_http::ReadAll;
using testing_http::StringStream;
using namespace std::chrono_literals;

// Answers each request with its head and the first byte of its two-byte body at once, and the
// second byte `delay` later, or never.
void ServeLateBody(int fd, std::chrono::milliseconds delay, bool send_rest) {
  for (;;) {
    if (testing_http::ReadRequestHead(fd).find("\r\n\r\n") == std::string::npos) return;
    testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no");
    if (!send_rest) {
      char buf[64];
      while (recv(fd, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    std::this_thread::sleep_for(delay);
    testing_http::WriteAll(fd, "k");
  }
}

Request Get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

// Headers-only callers (puts, part uploads, heads) close answers unread.
TEST(ConnectionReuseTest, AnswerClosedUnreadKeepsItsConnectionWhenTheRestComesSoon) {
  RawServer server([](int fd) { ServeLateBody(fd, 20ms, true); });
  Transport transport;
  for (int i = 0; i < 3; ++i) {
    auto answer = transport.RoundTrip(Get(server.Url("/")));
    ASSERT_TRUE(answer) << answer.error().Message();
  }  // each answer closed at the end of its scope, before its body arrived
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(transport.IdleConnectionCount(), 1);
}

TEST(ConnectionReuseTest, ClosingUnreadWaitsOnlyABoundedTime) {
  RawServer server([](int fd) { ServeLateBody(fd, 0ms, false); });
  Transport transport;
  auto answer = transport.RoundTrip(Get(server.Url("/")));
  ASSERT_TRUE(answer) << answer.error().Message();
  const auto start = std::chrono::steady_clock::now();
  answer->body->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(transport.IdleConnectionCount(), 0) << "a body that never comes costs its connection";
}

TEST(ConnectionReuseTest, IdleConnectionsHoldNoBodyBuffer) {
  const std::string big(1 << 20, 'x');
  RawServer server([&big](int fd) {
    while (testing_http::ReadRequestHead(fd).find("\r\n\r\n") != std::string::npos) {
      testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
    }
  });
  Transport transport;
  auto answer = transport.RoundTrip(Get(server.Url("/")));
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(ReadAll(*answer->body).value().size(), big.size());
  answer->body->Close();
  ASSERT_EQ(transport.IdleConnectionCount(), 1);
  EXPECT_EQ(transport.IdleBodyBufferBytes(), 0u);
}

// A name whose address moves while a pooled connection to the old one waits: the redial goes
// to the new address, and the pool's other idle connections stay.
TEST(ConnectionReuseTest, RedialAfterAnAddressChangeGoesToTheNewAddress) {
  // The old address answers one request per connection and then hangs up unannounced.
  RawServer old_home([](int fd) {
    if (testing_http::ReadRequestHead(fd).find("\r\n\r\n") == std::string::npos) return;
    testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nold");
    shutdown(fd, SHUT_RDWR);
  });
  RawServer new_home(
      [](int fd) {
        while (testing_http::ReadRequestHead(fd).find("\r\n\r\n") != std::string::npos) {
          testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
        }
      },
      "127.0.0.2", old_home.port());
  RawServer other(&testing_http::ServeOk);

  std::mutex mu;
  std::string address = "127.0.0.1";
  Transport transport;
  transport.SetDialStep([&](const std::string& host, int port) -> Result<std::vector<std::string>> {
    if (host != "moving.test") return ResolveWithSystem(host, port);
    std::lock_guard lock(mu);
    return std::vector<std::string>{address};
  });
  const std::string url = "http://moving.test:" + std::to_string(old_home.port()) + "/";
  auto fetch = [&](const std::string& from) {
    auto answer = transport.RoundTrip(Get(from));
    if (!answer) return answer.error().Message();
    return ReadAll(*answer->body).value_or("read failed");
  };

  ASSERT_EQ(fetch(url), "old");
  ASSERT_EQ(fetch(other.Url("/")), "ok");
  ASSERT_EQ(transport.IdleConnectionCount(), 2);
  {
    std::lock_guard lock(mu);
    address = "127.0.0.2";
  }
  std::this_thread::sleep_for(20ms);  // lets the hang-up reach the client
  EXPECT_EQ(fetch(url), "new");
  EXPECT_EQ(new_home.Accepted(), 1);
  EXPECT_EQ(transport.IdleConnectionCount(), 2);
  EXPECT_EQ(other.Accepted(), 1);
}

// Bytes that reach a pooled connection while it waits idle were asked for by nobody: a stray
// answer, a server's "408 and close", a hang-up. None is ever read as the answer to the next
// request, which goes out on a fresh connection. Bytes that come in the same read as an answer
// are dropped with it.
TEST(ConnectionReuseTest, UnaskedBytesAreNeverReadAsTheNextAnswer) {
  const std::string stray = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
  const struct {
    const char* name;
    testing_http::Misbehaviour misbehaviour;
  } cases[] = {
      {"a stray answer", {.when_idle = stray}},
      {"a 408 and a hang-up",
       {.when_idle = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
        .hang_up = true}},
      {"a hang-up", {.hang_up = true}},
      {"a stray answer right behind the asked one", {.with_answer = stray}},
      {"a stray answer right behind a chunked one",
       {.first_answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
        .with_answer = stray}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_http::StaleBytesServer server(c.misbehaviour);
    Transport transport;
    auto first = transport.RoundTrip(Get(server.Url("/a")));
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_EQ(ReadAll(*first->body).value(), "a");
    first->body->Close();
    ASSERT_TRUE(server.StirIdleConnection());

    auto second = transport.RoundTrip(Get(server.Url("/b")));
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(second->status_code, 200);
    EXPECT_EQ(ReadAll(*second->body).value_or("read failed"), "b");
    second->body->Close();
    if (c.misbehaviour.with_answer.empty()) {
      EXPECT_EQ(server.Accepted(), 2);
    }
    EXPECT_EQ(transport.IdleConnectionCount(), 1);
  }
}

// Reads one request on fd, its body included; false once the client has gone.
bool ReadRequest(int fd) {
  std::string data = testing_http::ReadRequestHead(fd);
  const size_t head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const size_t at = data.find("Content-Length: ");
  size_t owed = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
  owed -= std::min(owed, data.size() - head_end - 4);
  char buf[4096];
  while (owed > 0) {
    const ssize_t n = recv(fd, buf, std::min(owed, sizeof buf), 0);
    if (n <= 0) return false;
    owed -= static_cast<size_t>(n);
  }
  return true;
}

// A source that keeps no connection alive but does not say so: each connection answers its
// first request and hangs up unanswered when the next one arrives. Every request after the
// first finds its pooled connection dead and is sent again on a fresh one, through the same
// slot, as often as the slot serves.
TEST(ConnectionReuseTest, EveryRequestMayResendOnAFreshConnectionWhateverTheSlotsHistory) {
  RawServer server([](int fd) {
    if (!ReadRequest(fd)) return;
    testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    if (ReadRequest(fd)) shutdown(fd, SHUT_RDWR);
  });
  Transport transport;
  constexpr int kRequests = 12;  // well past the retries libcurl allows one transfer
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    StringStream body("part");
    Request request = Get(server.Url("/object"));
    if (i % 2 == 1) {  // a body is sent again from its start
      request.method = "PUT";
      request.body = &body;
      request.content_length = 4;
    }
    auto answer = transport.RoundTrip(request);
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(ReadAll(*answer->body).value_or("read failed"), "ok");
    answer->body->Close();
    ASSERT_EQ(transport.IdleConnectionCount(), 1);
  }
  EXPECT_EQ(server.Accepted(), kRequests);
}

// Over HTTP/2 the head of an answer can arrive on its own and the end of its stream a little
// later; closing such an answer must not cost the connection and its TLS handshake.
TEST(ConnectionReuseTest, Http2AnswersClosedUnreadKeepTheirConnection) {
  RawServer upstream([](int fd) { ServeLateBody(fd, 20ms, true); });
  std::string why;
  // The peer passes each answer on as it comes (its head with the first body byte);
  // $connection numbers its own connections, so each answer tells which one carried it.
  auto peer = testing_http::NginxPeer::Start(R"(
    location / {
      proxy_pass http://127.0.0.1:)" + std::to_string(upstream.port()) + R"(;
      proxy_buffering off;
      add_header X-Connection $connection always;
    })",
                                             &why);
  if (!peer) GTEST_SKIP() << why;
  TransportOptions options;
  options.insecure_skip_verify = true;
  Transport transport(options);
  std::set<std::string> connections;
  for (const char* method : {"PUT", "GET", "PUT", "GET", "PUT"}) {
    SCOPED_TRACE(method);
    StringStream body("part");
    Request request = Get(peer->Url("/object"));
    request.method = method;
    if (request.method == "PUT") {
      request.body = &body;
      request.content_length = 4;
    }
    auto answer = transport.RoundTrip(request);
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->protocol, "HTTP/2");
    EXPECT_EQ(answer->status_code, 200);
    connections.insert(answer->headers.Get("X-Connection"));
  }
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_EQ(transport.IdleConnectionCount(), 1);
}

}  // namespace
}  // namespace platform::http
