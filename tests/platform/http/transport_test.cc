/*
 * Tests Transport against local servers. An httplib LocalServer gets its routes in the fixture;
 * RawServer handlers read and write bytes directly when a test needs exact wire control or
 * misbehaviour. Seen records what the server received, so tests can check what went out. The cases
 * cover header handling, connection reuse and pool limits, body streaming both ways, dial steps,
 * redirects, proxies, refusals before connecting, and timeouts driven by a ManualClock. Handlers
 * run on server threads, so state shared with the test is guarded by a mutex or kept atomic.
 */
#include "platform/http/transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "tests/fakes/clock/manual_clock.h"
#include "tests/platform/http/local_server.h"
#include "tests/platform/http/streams.h"

namespace platform::http {
namespace {

using testing_http::FileStream;
using testing_http::LocalServer;
using testing_http::RawServer;
using testing_http::ReadAll;
using testing_http::StringStream;
using namespace std::chrono_literals;

// Captures what the server saw of the last request.
struct Seen {
  // Handlers write from server threads while the test thread reads. Every member function locks
  // mu, and tests reading the fields directly lock it themselves.
  std::mutex mu;
  httplib::Headers headers;
  std::string method, body, path;
  // Overwrites all four fields, so only the latest request is kept.
  void Record(const httplib::Request& req) {
    std::lock_guard lock(mu);
    headers = req.headers;
    method = req.method;
    body = req.body;
    path = req.path;
  }
  bool Has(const std::string& name) {
    std::lock_guard lock(mu);
    return headers.count(name) > 0;
  }
  std::string Get(const std::string& name) {
    std::lock_guard lock(mu);
    auto it = headers.find(name);
    // Returns an empty string for an absent header, so Has is needed to tell absence from an empty
    // value.
    return it == headers.end() ? "" : it->second;
  }
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      seen_.Record(req);
      // Two set_header calls with one name give two header lines, which AnswerHeadAndBody reads
      // back as two values in order.
      res.set_header("X-Multi", "a");
      res.set_header("X-Multi", "b");
      res.set_content("hello world", "text/plain");
    });
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      seen_.Record(req);
      res.set_content(req.body, "application/octet-stream");
    };
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Delete("/echo", echo);
    // /redirect/N answers 302 to /redirect/N-1 and /redirect/0 answers to /hello, so N+1 redirects
    // lead to the 200. For example, /redirect/2 goes to /redirect/1, then /redirect/0, then
    // /hello.
    s.Get("/redirect/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect(n == 0 ? "/hello" : "/redirect/" + std::to_string(n - 1), 302);
    });
    // A 303 from a POST and a 307 from a PUT let RedirectMethodsAndBodies check which method and
    // body the follow-up carries. /ftp points at a scheme the transport must refuse.
    s.Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello", 303); });
    s.Put("/temporary", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
    s.Get("/ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x", 302); });
    server_.Start();
  }

  // Only the URL is set; tests change method, body and headers on the returned copy.
  Request Get(const std::string& path) {
    Request r;
    r.url = server_.Url(path);
    return r;
  }

  LocalServer server_;
  Seen seen_;
};

TEST_F(TransportTest, AnswerHeadAndBody) {
  Transport transport;
  auto response = transport.RoundTrip(Get("/hello"));
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(response->status_text, "200 OK");
  EXPECT_EQ(response->protocol, "HTTP/1.1");
  EXPECT_EQ(response->content_length, 11);
  // Header lookup ignores case: content-TYPE finds Content-Type.
  EXPECT_EQ(response->headers.Get("content-TYPE"), "text/plain");
  EXPECT_EQ(response->headers.Values("x-multi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ReadAll(*response->body).value(), "hello world");
}

TEST_F(TransportTest, SendsOnlyTheHeadersOfTheRequest) {
  Transport transport;
  StringStream body("12345");
  Request r = Get("/echo");
  r.method = "POST";
  r.body = &body;
  r.content_length = 5;
  // The Content-Length of 999 given as a header must lose to content_length = 5. The empty X-Empty
  // value must not break the request.
  r.headers = {{"Content-Length", "999"}, {"X-Empty", ""}, {"X-Nuv-Date", "d"}};
  auto response = transport.RoundTrip(r);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(ReadAll(*response->body).value(), "12345");
  // The server sees 5, taken from content_length, not the 999 header.
  EXPECT_EQ(seen_.Get("Content-Length"), "5");
  EXPECT_EQ(seen_.Get("X-Nuv-Date"), "d");
  // The transport must add no Expect, Accept, Accept-Encoding or Transfer-Encoding of its own.
  EXPECT_FALSE(seen_.Has("Expect"));
  EXPECT_FALSE(seen_.Has("Accept"));
  EXPECT_FALSE(seen_.Has("Accept-Encoding"));
  EXPECT_FALSE(seen_.Has("Transfer-Encoding"));
}

TEST(TransportWireTest, HeaderWithEmptyValueIsSent) {
  std::mutex mu;
  std::string head;
  // A raw server lets the test see the head bytes exactly as written, which a parsed header map
  // would not show.
  RawServer server([&](int fd) {
    std::string got = testing_http::ReadRequestHead(fd);
    {
      std::lock_guard lock(mu);
      head = got;
    }
    testing_http::WriteAll(fd, "HTTP/1.1 204 No Content\r\n\r\n");
  });
  Transport transport;
  Request r;
  r.url = server.Url("/");
  r.headers = {{"X-Empty", ""}};
  auto response = transport.RoundTrip(r);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status_text, "204 No Content");
  std::lock_guard lock(mu);
  // An empty value goes out as the name and a colon with nothing after it.
  EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
}

TEST(TransportWireTest, ExpectContinueSendsTheBodyWithoutWaiting) {
  RawServer server([](int fd) {
    std::string data = testing_http::ReadRequestHead(fd);
    char buf[256];
    // Waits for the head plus the 5 body bytes without ever sending 100 Continue. The request can
    // therefore only finish if the client sends the body unasked.
    while (data.size() < data.find("\r\n\r\n") + 4 + 5) {  // never answers 100 Continue
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  Transport transport;
  StringStream body("abcde");
  Request r;
  r.method = "PUT";
  r.url = server.Url("/");
  r.headers = {{"Expect", "100-continue"}};
  r.body = &body;
  r.content_length = 5;
  const auto start = std::chrono::steady_clock::now();
  auto response = transport.RoundTrip(r);
  ASSERT_TRUE(response) << response.error().Message();
  // Staying under 900 ms shows the client did not sit out that wait before sending.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "libcurl waits 1 s for 100 Continue by default";
}

TEST_F(TransportTest, MethodsWithoutBodyCarryZeroLength) {
  Transport transport;
  // With content_length left at its default, the attached stream is not sent. The server sees
  // Content-Length 0 and echoes an empty body.
  for (const char* method : {"PUT", "DELETE"}) {
    Request r = Get("/echo");
    r.method = method;
    StringStream ignored("not sent");
    r.body = &ignored;
    auto response = transport.RoundTrip(r);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(ReadAll(*response->body).value(), "");
    EXPECT_EQ(seen_.method, method);
    EXPECT_EQ(seen_.Get("Content-Length"), "0") << method;
  }
}

// One connection serves them all: nothing of a request's method, body or headers may stay
// with the connection for the next one.
TEST_F(TransportTest, EachRequestOnAReusedConnectionIsSentAsItsOwn) {
  // Adds GET on /echo answering "got"; httplib also serves HEAD through it, with no body.
  server_.server().Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
    seen_.Record(req);
    res.set_content("got", "text/plain");
  });
  struct Case {
    std::string method, body, header, answer;
  };
  // The order puts each method after ones with and without a body or header, so anything left over
  // from the previous request would show. The expected answer is the echoed body for PUT, POST and
  // DELETE, "got" for GET and empty for HEAD.
  const Case cases[] = {
      {"PUT", "12345", "X-Put", "12345"}, {"HEAD", "", "", ""},         {"GET", "", "X-Get", "got"},
      {"POST", "ab", "", "ab"},           {"DELETE", "", "X-Del", ""},  {"PUT", "", "", ""},
      {"GET", "", "", "got"},             {"HEAD", "", "X-Head", ""},   {"POST", "xyz", "", "xyz"},
  };
  Transport transport;
  for (const Case& c : cases) {
    StringStream body(c.body);
    Request r = Get("/echo");
    r.method = c.method;
    if (!c.body.empty()) {
      r.body = &body;
      r.content_length = static_cast<int64_t>(c.body.size());
    }
    if (!c.header.empty()) r.headers = {{c.header, "1"}};
    auto response = transport.RoundTrip(r);
    ASSERT_TRUE(response) << c.method << ": " << response.error().Message();
    EXPECT_EQ(ReadAll(*response->body).value(), c.answer) << c.method;
    // Held while checking, so a server thread cannot record in between.
    std::lock_guard lock(seen_.mu);
    EXPECT_EQ(seen_.method, c.method);
    EXPECT_EQ(seen_.body, c.body) << c.method;
    for (const char* name : {"X-Put", "X-Get", "X-Del", "X-Head"}) {
      EXPECT_EQ(seen_.headers.count(name), c.header == name ? 1u : 0u) << c.method << " " << name;
    }
    const bool has_length = seen_.headers.count("Content-Length") > 0;
    // Only PUT and POST must state their body length; the others may omit Content-Length or send
    // 0.
    if (c.method == "PUT" || c.method == "POST") {
      EXPECT_EQ(seen_.headers.find("Content-Length")->second, std::to_string(c.body.size())) << c.method;
    } else {
      EXPECT_TRUE(!has_length || seen_.headers.find("Content-Length")->second == "0") << c.method;
    }
  }
  // All nine requests went over a single pooled connection.
  EXPECT_EQ(transport.IdleConnectionCount(), 1);
}

TEST_F(TransportTest, RefusesHeadersThatCouldSplitTheRequest) {
  Transport transport;
  // A space in the name, CR LF or NUL in a value, and an empty name must each be refused before
  // sending.
  for (auto header : std::vector<std::pair<std::string, std::string>>{
           {"Bad Name", "v"}, {"X-Ok", "a\r\nInjected: 1"}, {"X-Ok", std::string("a\0b", 3)}, {"", "v"}}) {
    Request r = Get("/hello");
    r.headers = {header};
    auto response = transport.RoundTrip(r);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().Message().find("invalid header field"), std::string::npos);
  }
}

TEST(TransportPoolTest, ReusesConnectionsAcrossRequestsAndThreads) {
  RawServer server(&testing_http::ServeOk);
  Transport transport;
  auto fetch = [&] {
    Request r;
    r.url = server.Url("/");
    auto response = transport.RoundTrip(r);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(ReadAll(*response->body).value(), "ok");
  };
  for (int i = 0; i < 3; ++i) fetch();
  // Each thread is joined before the next starts, so the six requests never overlap and can share
  // one connection.
  for (int i = 0; i < 3; ++i) std::thread(fetch).join();
  // Accepted counts the connections the server took; 1 means every request reused the first.
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(transport.IdleConnectionCount(), 1);
}

TEST_F(TransportTest, HeadAnswerAndEarlyCloseOfABody) {
  server_.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4 * 1024 * 1024, 'b'), "application/octet-stream");
  });
  Transport transport;
  Request head = Get("/hello");
  head.method = "HEAD";
  auto answer = transport.RoundTrip(head);
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->content_length, 11);
  // The HEAD answer reports a length of 11 yet carries no body bytes.
  EXPECT_EQ(ReadAll(*answer->body).value(), "");
  answer->body->Close();
  EXPECT_EQ(transport.IdleConnectionCount(), 1) << "a finished HEAD frees its connection";

  // 4 MiB leaves most of the body unread when Close comes after 100 bytes.
  auto big = transport.RoundTrip(Get("/big"));
  ASSERT_TRUE(big);
  char buf[100];
  ASSERT_TRUE(big->body->Read(buf, sizeof buf));
  big->body->Close();  // unread bytes: the connection cannot serve again
  EXPECT_EQ(transport.IdleConnectionCount(), 0);
  // The next request must dial a fresh connection and still succeed.
  auto after = transport.RoundTrip(Get("/hello"));
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(ReadAll(*after->body).value(), "hello world");
}

TEST_F(TransportTest, ManyThreadsShareOnePool) {
  Transport transport;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // 8 threads of 20 requests make 160. All must succeed even though each thread closes the idle
  // connections on every seventh iteration while others are mid-request.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto response = transport.RoundTrip(Get("/hello"));
        if (response && ReadAll(*response->body).value_or("") == "hello world") ++ok;
        if (i % 7 == 0) transport.CloseIdleConnections();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 160);
  EXPECT_LE(transport.IdleConnectionCount(), 2);
}

TEST(TransportPoolTest, ConnectionClosedWhileIdleIsReplacedThroughTheDialStep) {
  // Answers one request per connection, then hangs up without saying so.
  RawServer server([](int fd) {
    std::string data = testing_http::ReadRequestHead(fd);
    // Waits for the head plus 4 body bytes and echoes them back. It then shuts both directions
    // with no Connection: close, leaving a dead connection in the client's pool.
    const size_t body_at = data.find("\r\n\r\n") + 4;
    char buf[256];
    while (data.size() < body_at + 4) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + data.substr(body_at, 4));
    shutdown(fd, SHUT_RDWR);
  });
  Transport transport;
  std::atomic<int> dials{0};
  // Counts each new connection. 2 dials for 2 requests shows the dead idle connection was dropped
  // and its replacement went through the step.
  transport.SetDialStep([&](const std::string& host, int port) {
    ++dials;
    return ResolveWithSystem(host, port);
  });
  for (int i = 0; i < 2; ++i) {
    StringStream body("data");
    Request r;
    r.method = "PUT";
    r.url = server.Url("/");
    r.body = &body;
    r.content_length = 4;
    auto response = transport.RoundTrip(r);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(ReadAll(*response->body).value(), "data");
    response->body->Close();
    std::this_thread::sleep_for(20ms);  // lets the hang-up reach the client
  }
  EXPECT_EQ(server.Accepted(), 2);
  EXPECT_EQ(dials.load(), 2);
}

TEST(TransportPoolTest, KeepAliveOffUsesOneConnectionPerRequest) {
  RawServer server(&testing_http::ServeOk);
  TransportOptions options;
  // With keep-alive off, each request dials anew and nothing stays pooled.
  options.keep_alive = false;
  Transport transport(options);
  for (int i = 0; i < 3; ++i) {
    Request r;
    r.url = server.Url("/");
    auto response = transport.RoundTrip(r);
    ASSERT_TRUE(response);
    ASSERT_TRUE(ReadAll(*response->body));
  }
  EXPECT_EQ(server.Accepted(), 3);
  EXPECT_EQ(transport.IdleConnectionCount(), 0);
}

// Holds n answers open at once, so n connections are in use, then finishes them.
void RunConcurrently(Transport& transport, const std::string& url, int n) {
  std::vector<Response> open;
  for (int i = 0; i < n; ++i) {
    Request r;
    r.url = url;
    auto response = transport.RoundTrip(r);
    // On failure ASSERT_TRUE returns from this void function; answers collected so far are then
    // destroyed unread.
    ASSERT_TRUE(response);
    open.push_back(std::move(*response));
  }
  // Bodies are read only after all n round trips. Each request therefore needed its own
  // connection, and all n become idle together.
  for (auto& response : open) ASSERT_TRUE(ReadAll(*response.body));
}

TEST_F(TransportTest, IdleLimitsPerHostAndInTotal) {
  TransportOptions options;
  options.max_idle_conns_per_host = 2;
  Transport per_host(options);
  // Four connections finish together, but only max_idle_conns_per_host = 2 of them may stay idle.
  RunConcurrently(per_host, server_.Url("/hello"), 4);
  EXPECT_EQ(per_host.IdleConnectionCount(), 2);

  LocalServer other;
  other.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  other.Start();
  // The per-host limit of 2 would allow 2 idle connections for each server, 4 in all; the total
  // limit of 3 caps that.
  options.max_idle_conns = 3;
  Transport total(options);
  RunConcurrently(total, server_.Url("/hello"), 2);
  RunConcurrently(total, other.Url("/hello"), 2);
  EXPECT_EQ(total.IdleConnectionCount(), 3);
}

TEST(TransportPoolTest, IdleTimeoutDropsOldConnections) {
  RawServer server(&testing_http::ServeOk);
  TransportOptions options;
  options.idle_conn_timeout = 500ms;
  // The manual clock moves only by Advance, so the age of idle connections is under the test's
  // control.
  fakes::ManualClock clock(1'700'000'000);
  Transport transport(options, clock);
  RunConcurrently(transport, server.Url("/"), 1);
  RunConcurrently(transport, server.Url("/"), 1);
  EXPECT_EQ(server.Accepted(), 1);
  // 600 ms exceeds the 500 ms idle timeout, so the next request must open a second connection.
  clock.Advance(600ms);
  RunConcurrently(transport, server.Url("/"), 1);
  EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(TransportTest, ClosingIdleConnectionsSparesRequestsInFlight) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  server_.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // The chunked provider sends "first-" at once, then blocks on its next call until release is
    // set, keeping the response in flight.
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("first-", 6);
        return true;
      }
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
      sink.write("second", 6);
      sink.done();
      return true;
    });
  });
  Transport transport;
  RunConcurrently(transport, server_.Url("/hello"), 2);
  ASSERT_EQ(transport.IdleConnectionCount(), 2);

  auto in_flight = transport.RoundTrip(Get("/slow"));  // takes one of the idle connections
  ASSERT_TRUE(in_flight);
  // Only the remaining idle connection can be closed; the one serving /slow is in use.
  transport.CloseIdleConnections();
  EXPECT_EQ(transport.IdleConnectionCount(), 0);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The in-flight body still reads whole after the pool was emptied.
  EXPECT_EQ(ReadAll(*in_flight->body).value(), "first-second");
  in_flight->body->Close();
  EXPECT_EQ(transport.IdleConnectionCount(), 1);  // the in-flight connection came back
}

TEST_F(TransportTest, StreamsRequestBodyFromFile) {
  const std::string path = ::testing::TempDir() + "/transport_upload.bin";
  // The 8 MiB body is far above the 1 MiB limit on single reads checked below.
  const size_t size = 8 * 1024 * 1024 + 3;
  {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
  }
  std::atomic<size_t> received{0};
  server_.server().Put("/upload", [&](const httplib::Request&, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    reader([&](const char*, size_t n) {
      received += n;
      return true;
    });
    // Answers with the count of bytes received, compared against size.
    res.set_content(std::to_string(received.load()), "text/plain");
  });
  Transport transport;
  // The file is sent once with its exact length and once with -1, an unknown length; both must
  // deliver every byte.
  for (int64_t length : {static_cast<int64_t>(size), int64_t{-1}}) {
    received = 0;
    FileStream file(path);
    Request r = Get("/upload");
    r.method = "PUT";
    r.body = &file;
    r.content_length = length;
    auto response = transport.RoundTrip(r);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(ReadAll(*response->body).value(), std::to_string(size));
    EXPECT_LE(file.largest_read, 1u << 20) << "the body is read in pieces, never whole";
  }
  std::filesystem::remove(path);
}

TEST_F(TransportTest, ResponseBodyArrivesIncrementally) {
  std::mutex mu;
  std::condition_variable cv;
  bool client_read_first = false;
  server_.server().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(2 * 1024 * 1024, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // Blocking at offset 1024 means the client's first kilobyte can
                               // only arrive if the transport hands out body bytes before the
                               // whole answer is in.
                               if (offset == 1024) {
                                 std::unique_lock lock(mu);
                                 // Blocks until the client has read the first kilobyte.
                                 cv.wait(lock, [&] { return client_read_first; });
                               }
                               std::string chunk(offset == 0 ? 1024 : 64 * 1024, 'z');
                               // After the first 1024 bytes the chunks are 64 KiB, with the last
                               // cut to what remains. At offset 2032640 only 64512 bytes are left,
                               // so the final write is 64512 bytes.
                               sink.write(chunk.data(), std::min(chunk.size(), 2 * 1024 * 1024 - offset));
                               return true;
                             });
  });
  Transport transport;
  auto response = transport.RoundTrip(Get("/stream"));
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->content_length, 2 * 1024 * 1024);
  char buf[1024];
  size_t got = 0;
  // Read may return fewer bytes than asked, so it loops until the kilobyte is filled.
  while (got < sizeof buf) {
    auto n = response->body->Read(buf + got, sizeof buf - got);
    ASSERT_TRUE(n && *n > 0);
    got += *n;
  }
  {
    std::lock_guard lock(mu);
    client_read_first = true;
  }
  cv.notify_all();
  EXPECT_EQ(ReadAll(*response->body).value().size(), 2u * 1024 * 1024 - 1024);
}

TEST_F(TransportTest, DialStepPinsAndVetsAddresses) {
  Transport transport;
  std::vector<std::pair<std::string, int>> asked;
  // The step gets the URL's host and port before any connection and returns the addresses allowed
  // for them. A failure it returns becomes the RoundTrip error unchanged.
  transport.SetDialStep([&](const std::string& host, int port) -> Result<std::vector<std::string>> {
    asked.emplace_back(host, port);
    if (host == "refused.invalid") return Fail("connect to refused.invalid: not allowed");
    return std::vector<std::string>{"127.0.0.1"};
  });
  Request r;
  r.url = "http://pinned.invalid:" + std::to_string(server_.port()) + "/hello";
  auto response = transport.RoundTrip(r);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(ReadAll(*response->body).value(), "hello world");
  EXPECT_EQ(seen_.Get("Host"), "pinned.invalid:" + std::to_string(server_.port()));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("pinned.invalid"), server_.port()));

  // The connection is reused without asking again.
  response->body->Close();
  response = transport.RoundTrip(r);
  ASSERT_TRUE(response);
  EXPECT_EQ(asked.size(), 1u);

  r.url = "http://refused.invalid:" + std::to_string(server_.port()) + "/hello";
  auto refused = transport.RoundTrip(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "connect to refused.invalid: not allowed");
}

TEST_F(TransportTest, DialStepBindsIpLiterals) {
  Transport transport;
  // The step allows another address than the literal: nothing may connect.
  transport.SetDialStep([](const std::string&, int) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.2"};
  });
  // The URL's IP literal is not the one address the step allows, so the request fails.
  auto response = transport.RoundTrip(Get("/hello"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().Message().find("not permitted"), std::string::npos) << response.error().Message();
}

TEST_F(TransportTest, FollowsRedirectsOnlyWhenAsked) {
  Transport transport;
  Request r = Get("/redirect/2");
  auto returned = transport.RoundTrip(r);
  ASSERT_TRUE(returned);
  EXPECT_EQ(returned->status_code, 302);
  EXPECT_EQ(returned->headers.Get("Location"), "/redirect/1");

  // The same request, now followed, takes three redirects to reach /hello.
  r.follow_redirects = true;
  auto followed = transport.RoundTrip(r);
  ASSERT_TRUE(followed) << followed.error().Message();
  EXPECT_EQ(followed->status_code, 200);
  EXPECT_EQ(ReadAll(*followed->body).value(), "hello world");

  // /redirect/11 needs 12 redirects, beyond the limit of 10 that the error names.
  auto too_many = transport.RoundTrip([&] {
    Request t = Get("/redirect/11");
    t.follow_redirects = true;
    return t;
  }());
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().Message().find("stopped after 10 redirects"), std::string::npos);

  Request ftp = Get("/ftp");
  ftp.follow_redirects = true;
  auto refused = transport.RoundTrip(ftp);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("unsupported protocol scheme \"ftp\""), std::string::npos);
}

TEST_F(TransportTest, RedirectMethodsAndBodies) {
  Transport transport;
  StringStream body("payload");
  Request post = Get("/see-other");
  post.method = "POST";
  post.body = &body;
  post.content_length = 7;
  post.follow_redirects = true;
  auto see_other = transport.RoundTrip(post);
  ASSERT_TRUE(see_other) << see_other.error().Message();
  // After the 303, the follow-up is a GET to /hello.
  EXPECT_EQ(seen_.method, "GET");

  StringStream put_body("payload");
  Request put = Get("/temporary");
  put.method = "PUT";
  put.body = &put_body;
  put.content_length = 7;
  put.follow_redirects = true;
  auto temporary = transport.RoundTrip(put);
  ASSERT_TRUE(temporary) << temporary.error().Message();
  EXPECT_EQ(ReadAll(*temporary->body).value(), "payload");
  // The 307 keeps the PUT and its body. The body is rewound once to resend it to /echo.
  EXPECT_EQ(seen_.method, "PUT");
  EXPECT_EQ(put_body.rewinds, 1);
}

TEST_F(TransportTest, RedirectToAnotherHostDropsCredentials) {
  LocalServer other;
  Seen other_seen;
  other.server().Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    other_seen.Record(req);
    res.set_content("other", "text/plain");
  });
  other.Start();
  const std::string target = other.Url("/hello");
  server_.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
  server_.server().Get("/near", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello", 302); });

  Transport transport;
  Request r = Get("/away");
  r.follow_redirects = true;
  r.headers = {{"Authorization", "secret"}, {"x-nuv-security-token", "token"}, {"X-Other", "kept"}};
  // credential_headers marks extra headers to handle like Authorization. Both are dropped on a
  // redirect to the other server, while X-Other is kept.
  static constexpr std::string_view kCredentials[] = {"x-nuv-security-token"};
  r.credential_headers = kCredentials;
  auto away = transport.RoundTrip(r);
  ASSERT_TRUE(away) << away.error().Message();
  EXPECT_EQ(ReadAll(*away->body).value(), "other");
  EXPECT_FALSE(other_seen.Has("Authorization"));
  EXPECT_FALSE(other_seen.Has("x-nuv-security-token"));
  EXPECT_EQ(other_seen.Get("X-Other"), "kept");

  // /near redirects within the same server, where both credentials must survive.
  r.url = server_.Url("/near");
  auto near = transport.RoundTrip(r);
  ASSERT_TRUE(near);
  EXPECT_EQ(seen_.Get("Authorization"), "secret");
  EXPECT_EQ(seen_.Get("x-nuv-security-token"), "token");
}

TEST_F(TransportTest, ProxyComesFromTheRequestOrOnlyWhenAskedFromTheEnvironment) {
  LocalServer proxy;
  Seen proxied;
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    proxied.Record(req);
    res.set_content("via proxy", "text/plain");
  });
  proxy.Start();
  ::setenv("HTTP_PROXY", proxy.Url("").c_str(), 1);
  const std::string url = "http://example.invalid:81/hello";
  Request r;
  r.url = url;

  Transport plain;
  // A failing dial step makes any direct connection fail with its own message, showing that plain
  // ignores HTTP_PROXY.
  plain.SetDialStep([](const std::string&, int) -> Result<std::vector<std::string>> { return Fail("direct dial"); });
  auto direct = plain.RoundTrip(r);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().Message(), "direct dial");

  TransportOptions options;
  // HTTP_PROXY takes effect only with proxy_from_environment set; from_env has no failing step.
  options.proxy_from_environment = true;
  Transport from_env(options);
  auto via_env = from_env.RoundTrip(r);
  ASSERT_TRUE(via_env) << via_env.error().Message();
  EXPECT_EQ(ReadAll(*via_env->body).value(), "via proxy");
  ::unsetenv("HTTP_PROXY");

  // A proxy named in the request is used without proxy_from_environment, but its address still
  // goes through the dial step.
  r.proxy = proxy.Url("");
  auto via_request = plain.RoundTrip(r);
  ASSERT_FALSE(via_request) << "the dial step vets the proxy's address too";
  plain.SetDialStep(&ResolveWithSystem);
  via_request = plain.RoundTrip(r);
  ASSERT_TRUE(via_request) << via_request.error().Message();
  EXPECT_EQ(ReadAll(*via_request->body).value(), "via proxy");

  r.proxy = "http://[bad";
  auto bad = plain.RoundTrip(r);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("invalid proxy URL"), std::string::npos);
}

// Builds a request for url and lets shape adjust it, so table entries can be written inline.
Request To(const std::string& url, const std::function<void(Request&)>& shape = {}) {
  Request r;
  r.url = url;
  if (shape) shape(r);
  return r;
}

// Nothing of these goes out: they fail as client errors, and the pool keeps its connections.
TEST(TransportRefusalTest, RequestsThatCannotBeSentAreRefusedBeforeAnyConnection) {
  RawServer server(&testing_http::ServeOk);
  Transport transport;
  // A warm idle connection lets the end check that no refusal took or dropped it.
  auto warm = transport.RoundTrip(To(server.Url("/")));
  ASSERT_TRUE(warm);
  ASSERT_TRUE(ReadAll(*warm->body));
  warm->body->Close();
  ASSERT_EQ(transport.IdleConnectionCount(), 1);

  // Each case breaks one rule: an unparsable proxy, CR LF in a User-Agent value, a non-numeric
  // port, and a PUT whose length 3 has no body stream.
  const struct {
    const char* name;
    Request request;
    const char* error;
  } cases[] = {
      {"proxy URL", To(server.Url("/"), [](Request& r) { r.proxy = "http://[bad"; }), "invalid proxy URL"},
      {"user agent", To(server.Url("/"), [](Request& r) { r.headers = {{"User-Agent", "agent\r\nX: y"}}; }),
       "invalid header field value"},
      {"endpoint", To("http://127.0.0.1:port/"), "invalid URL"},
      {"missing body",
       To(server.Url("/"),
          [](Request& r) {
            r.method = "PUT";
            r.content_length = 3;
          }),
       "request body missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = transport.RoundTrip(c.request);
    ASSERT_FALSE(refused);
    // Each refusal is reported as a client error.
    EXPECT_EQ(refused.error().kind(), Error::Kind::kClient);
    EXPECT_NE(refused.error().Message().find(c.error), std::string::npos) << refused.error().Message();
  }
  EXPECT_EQ(transport.IdleConnectionCount(), 1);
  // One accepted connection in total: none of the cases reached the server.
  EXPECT_EQ(server.Accepted(), 1);
}

TEST(TransportRefusalTest, ConnectFailureNamesTheAddressAndLibcurlsReason) {
  const std::string address = "127.0.0.1:" + std::to_string(testing_http::UnusedPort());
  Transport transport;
  auto failed = transport.RoundTrip(To("http://" + address + "/x?secret=1"));
  ASSERT_FALSE(failed);
  // A connect failure is kPlain, unlike the client errors refused before any connection.
  EXPECT_EQ(failed.error().kind(), Error::Kind::kPlain);
  const std::string& text = failed.error().Message();
  // The text starts with the method and the URL without its query, then the address asked for and
  // the address tried, then libcurl's own reason.
  EXPECT_TRUE(text.starts_with("GET \"http://" + address + "/x\": connect to " + address + " via [" + address +
                               "] failed: "))
      << text;
  EXPECT_NE(text.find("Couldn't connect to server"), std::string::npos) << text;
}

TEST(TransportTimeoutTest, StalledServerHitsResponseHeaderTimeout) {
  fakes::ManualClock clock(1'700'000'000);
  // Once it has the request, the server advances the manual clock by exactly the timeout and never
  // answers. The transport must notice the 200 ms on its own clock.
  RawServer server([&clock](int fd) {
    testing_http::ReadRequestHead(fd);
    clock.Advance(200ms);  // the request is out: the wait for the answer's head has begun
    char c;
    recv(fd, &c, 1, 0);  // never answers
  });
  TransportOptions options;
  options.response_header_timeout = 200ms;
  Transport transport(options, clock);
  Request r;
  r.url = server.Url("/stall?secret=1");
  const auto start = clock.MonotonicNow();
  auto response = transport.RoundTrip(r);
  ASSERT_FALSE(response);
  // Under 3 s on the manual clock shows the transport did not wait past the one advance.
  EXPECT_LT(clock.MonotonicNow() - start, 3s);
  EXPECT_NE(response.error().Message().find("timeout awaiting response headers"), std::string::npos);
  EXPECT_EQ(response.error().Message().find("secret"), std::string::npos) << "no query in error texts";
}

TEST(TransportTimeoutTest, StalledBodyHitsNoProgressAndWholeRequestTimeouts) {
  RawServer server([](int fd) {
    testing_http::ReadRequestHead(fd);
    // Promises 100 bytes but sends only 7, then waits, so the body read stalls.
    testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    char c;
    recv(fd, &c, 1, 0);
  });
  for (bool whole_request : {false, true}) {
    TransportOptions options;
    // The first round uses a no-progress timeout of 500 ms and the second a whole-request timeout
    // of 1 s; each must end the stalled read with its own message.
    if (!whole_request) options.no_progress_timeout = 500ms;
    fakes::ManualClock clock(1'700'000'000);
    Transport transport(options, clock);
    Request r;
    r.url = server.Url("/");
    if (whole_request) r.timeout = 1s;
    auto response = transport.RoundTrip(r);
    ASSERT_TRUE(response) << response.error().Message();
    // The read runs on another thread so this one can move the clock while it waits.
    auto read = std::async(std::launch::async, [&] { return ReadAll(*response->body); });
    // The wait for progress starts with each wait of the reader, so the clock moves on until
    // one move has come while the reader waits.
    for (int moves = 0; moves < 100 && read.wait_for(10ms) != std::future_status::ready; ++moves) {
      clock.Advance(whole_request ? 1s : 500ms);
    }
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "the read still waits";
    auto body = read.get();
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().Message().find(whole_request ? "request timeout exceeded" : "no progress"),
              std::string::npos)
        << body.error().Message();
  }
}

TEST(TransportTimeoutTest, CutConnectionFailsTheBodyRead) {
  RawServer server([](int fd) {
    testing_http::ReadRequestHead(fd);
    testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    // Shutting down after 7 of 100 bytes cuts the body short. This must fail the read and keep the
    // connection out of the pool.
    shutdown(fd, SHUT_RDWR);
  });
  Transport transport;
  Request r;
  r.url = server.Url("/");
  auto response = transport.RoundTrip(r);
  ASSERT_TRUE(response) << response.error().Message();
  auto body = ReadAll(*response->body);
  EXPECT_FALSE(body);
  EXPECT_EQ(transport.IdleConnectionCount(), 0);
}

}  // namespace
}  // namespace platform::http
