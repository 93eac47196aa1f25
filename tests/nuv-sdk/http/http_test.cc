/*
 * Tests the SDK's HTTP request and response wrappers and Execute against local servers. It covers
 * endpoint parsing and default ports, query and URL building, path escaping, response header
 * names, and masking in text forms. It also covers how Execute handles redirects, early answers,
 * and the process-wide connection pool after errors. Each ExecuteTest test starts a LocalServer
 * with fixed routes and calls InitClient. The fixture empties the shared pool before and after
 * each test, so idle-connection counts start at zero.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>

#include "nuv-sdk/http/client.h"
#include "nuv-sdk/http/request.h"
#include "nuv-sdk/http/response.h"
#include "tests/platform/http/local_server.h"
#include "tests/platform/http/stale_bytes_server.h"
#include "tests/platform/http/streams.h"

namespace nuv::http {
namespace {

TEST(RequestTest, EndpointHostAndPort) {
  Request a;
  a.SetEndpoint("https://h:8443");
  EXPECT_EQ(a.Protocol(), "https");
  EXPECT_EQ(a.Host(), "h:8443");
  EXPECT_EQ(a.Port(), 8443);
  EXPECT_EQ(a.Endpoint(), "https://h:8443");

  Request b;
  // Without a scheme the protocol is http and the port is 80; https without a port gives 443.
  b.SetEndpoint("h");
  EXPECT_EQ(b.Protocol(), "http");
  EXPECT_EQ(b.Port(), 80);

  Request c;
  c.SetProtocol("https");
  c.SetHost("h");
  EXPECT_EQ(c.Port(), 443);
  c.SetHost("h:abc");  // not a number: the port stays
  EXPECT_EQ(c.Port(), 443);

  Request d;
  d.SetProtocol("ftp");
  // An unknown protocol and a non-numeric port leave the port at 0.
  d.SetHost("h:x");
  EXPECT_EQ(d.Port(), 0);
  EXPECT_EQ(Request().Endpoint(), "");
}

TEST(RequestTest, QueryStringAndUrls) {
  Request r;
  r.SetEndpoint("http://h:81");
  r.SetUri("/b/o");
  // Even with no parameters the URL ends with '?'.
  EXPECT_EQ(r.GenerateUrl(false), "http://h:81/b/o?");
  r.SetParam("acl", "");
  r.SetParam("k y", "v/w");
  const std::string query = r.QueryString();
  // The order of parameters is not fixed, so both orders pass; an empty value is written as the
  // bare name "acl", unlike the "uploads=" of the canonical query.
  EXPECT_TRUE(query == "acl&k%20y=v%2Fw" || query == "k%20y=v%2Fw&acl") << query;
  EXPECT_EQ(r.GenerateUrl(true), "http://h:81:81/b/o?" + query);
}

TEST(RequestTest, TextFormMasksCredentials) {
  Request r;
  r.SetEndpoint("h");
  r.SetMethod("GET");
  r.SetHeader("Authorization", "nuv-auth-v1/AK/date/1800//SIGNATURE");
  r.SetHeader("x-nuv-security-token", "TOKEN");
  r.SetParam("x-nuv-security-token", "QTOKEN");
  r.SetHeader("X-Visible", "shown");
  const std::string text = r.String();
  EXPECT_EQ(text.find("SIGNATURE"), std::string::npos) << text;
  EXPECT_EQ(text.find("TOKEN"), std::string::npos) << text;
  EXPECT_NE(text.find("\tX-Visible=shown"), std::string::npos) << text;
  // The query token is masked too, since the search for "TOKEN" also covers "QTOKEN".
  EXPECT_TRUE(text.starts_with("\tGET http://h?")) << text;
}

TEST(ResponseTest, HeaderNamesCanonicalAndCaseInsensitive) {
  platform::http::Response raw;
  raw.headers.Add("x-nuv-request-id", "r1");
  raw.headers.Add("ETAG", "e");
  raw.headers.Add("X-Nuv-Request-Id", "second");
  Response response(std::move(raw), std::chrono::nanoseconds(0));
  // The first value wins when the same name is added in another case, and names come back in forms
  // such as "X-Nuv-Request-Id" and "Etag".
  EXPECT_EQ(response.GetHeader("X-NUV-REQUEST-ID"), "r1");
  auto headers = response.GetHeaders();
  EXPECT_EQ(headers["X-Nuv-Request-Id"], "r1");
  EXPECT_EQ(headers["Etag"], "e");
  EXPECT_EQ(headers.size(), 2u);
}

TEST(EscapePathTest, KeepsTheSubDelimiters) {
  EXPECT_EQ(EscapePath(""), "/");
  // The sub-delimiters and '@', '~' stay as they are, while '?', '#' and '%' are escaped so that
  // they cannot end the path or start an escape.
  EXPECT_EQ(EscapePath("/a b/$&+,:;=@~?#%"), "/a%20b/$&+,:;=@~%3F%23%25");
  EXPECT_EQ(EscapePath("/\xe4\xb8\xad"), "/%E4%B8%AD");
}

class ExecuteTest : public ::testing::Test {
 protected:
  // Routes: /found redirects to /elsewhere, /missing answers 404, /denied records the body and
  // answers 403, and /path/(.*) records the raw request target.
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/found", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/elsewhere", 302); });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
    s.Put("/denied", [this](const httplib::Request& req, httplib::Response& res) {
      last_body_ = req.body;
      res.status = 403;
    });
    s.Get("/path/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      last_target_ = req.target;
      res.set_content("p", "text/plain");
    });
    server_.Start();
    InitClient({});
    // Empties the pool of connections left by earlier tests, so this test's idle counts start at
    // zero.
    SharedTransport().CloseIdleConnections();
  }

  // Idle connections of the process-wide pool would keep the server's threads waiting.
  void TearDown() override { SharedTransport().CloseIdleConnections(); }

  Request Make(const std::string& method, const std::string& uri) {
    Request r;
    r.SetEndpoint("127.0.0.1:" + std::to_string(server_.port()));
    r.SetMethod(method);
    r.SetUri(uri);
    return r;
  }

  // A GET read to its end, so that its connection waits in the pool.
  void LeaveOneIdleConnection() {
    Request ok = Make("GET", "/ok");
    auto warm = Execute(ok);
    ASSERT_TRUE(warm);
    ASSERT_TRUE(testing_http::ReadAll(*warm->Body()));
    warm->Body()->Close();
    // A fully read and closed body returns its connection to the pool, so exactly one connection
    // waits idle.
    ASSERT_EQ(SharedTransport().IdleConnectionCount(), 1);
  }

  testing_http::LocalServer server_;
  std::string last_body_ = "unset";
  std::string last_target_;
};

TEST_F(ExecuteTest, RedirectSwitchTravelsWithTheRequest) {
  Request r = Make("GET", "/found");
  // The switch is a field of the request, so executing the same request again after flipping it
  // follows the redirect.
  r.SetRedirectDisabled(true);
  auto returned = Execute(r);
  ASSERT_TRUE(returned) << returned.error().Message();
  EXPECT_EQ(returned->StatusCode(), 302);
  EXPECT_EQ(returned->GetHeader("location"), "/elsewhere");

  r.SetRedirectDisabled(false);
  auto followed = Execute(r);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->StatusCode(), 200);
  EXPECT_EQ(testing_http::ReadAll(*followed->Body()).value(), "moved");
}

// The SDK names its session-token header to the transport, which leaves it behind with
// Authorization when a redirect leads to another host.
TEST_F(ExecuteTest, RedirectToAnotherHostLeavesTheCredentialsBehind) {
  testing_http::LocalServer other;
  std::optional<httplib::Headers> seen;
  other.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    res.set_content("landed", "text/plain");
  });
  other.Start();
  server_.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.Url("/landing"), 302);
  });

  Request r = Make("GET", "/away");
  r.SetHeader("Authorization", "nuv-auth-v1/AK/SIGNATURE");
  r.SetHeader("x-nuv-security-token", "TOKEN");
  r.SetHeader("X-Other", "kept");
  auto followed = Execute(r);
  ASSERT_TRUE(followed) << followed.error().Message();
  EXPECT_EQ(testing_http::ReadAll(*followed->Body()).value(), "landed");
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->contains("Authorization"));
  EXPECT_FALSE(seen->contains("x-nuv-security-token"));
  EXPECT_TRUE(seen->contains("X-Other"));
}

TEST_F(ExecuteTest, ErrorAnswersToPutOrPostCloseIdleConnections) {
  ASSERT_NO_FATAL_FAILURE(LeaveOneIdleConnection());

  Request get = Make("GET", "/missing");
  auto missing = Execute(get);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->StatusCode(), 404);
  // While the 404 body is open its connection is in use, and closing it returns the connection to
  // the pool, so an error answer to a GET leaves the pool as it was.
  EXPECT_EQ(SharedTransport().IdleConnectionCount(), 0) << "the 404 answer holds the connection";
  missing->Body()->Close();
  EXPECT_EQ(SharedTransport().IdleConnectionCount(), 1) << "a GET answered 404 keeps the pool";

  Request put = Make("PUT", "/denied");
  put.SetBody(std::make_shared<testing_http::StringStream>("body"));  // length 0: not sent
  auto denied = Execute(put);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->StatusCode(), 403);
  // SetLength was never called, so the length stays 0 and the server records an empty body.
  EXPECT_EQ(last_body_, "");
  // An error answer to a PUT empties the pool, including the connection warmed up before.
  EXPECT_EQ(SharedTransport().IdleConnectionCount(), 0);
}

TEST_F(ExecuteTest, RefusalBeforeSendingKeepsIdleConnections) {
  ASSERT_NO_FATAL_FAILURE(LeaveOneIdleConnection());

  Request refused = Make("GET", "/ok");
  // A proxy URL that cannot be parsed fails as a client error before any connection is taken, so
  // the idle connection stays.
  refused.SetProxyUrl("http://[bad");
  auto failed = Execute(refused);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().IsClientError());
  EXPECT_EQ(SharedTransport().IdleConnectionCount(), 1);
}

TEST_F(ExecuteTest, PathIsEscapedOnTheWire) {
  Request r = Make("GET", "/path/a b?#");
  r.SetParam("q", "1 2");
  auto response = Execute(r);
  ASSERT_TRUE(response) << response.error().Message();
  // The space, '?' and '#' in the URI are escaped in the path, and the real query follows after
  // its own '?'.
  EXPECT_EQ(last_target_, "/path/a%20b%3F%23?q=1%202");
}

// A store may answer a put before it has read all of the body; the body still streams while
// the answer is read, even when the caller has let go of its request.
TEST(ExecuteEarlyAnswerTest, RequestBodyLivesAsLongAsTheAnswer) {
  constexpr size_t kBody = 4 << 20;
  // The server answers as soon as it has read the head, then drains whatever body still arrives
  // until the client closes.
  testing_http::RawServer server([](int fd) {
    if (testing_http::ReadRequestHead(fd).find("\r\n\r\n") == std::string::npos) return;
    testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    char buf[65536];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
  InitClient({});
  std::optional<Response> answer;
  {
    Request r;
    r.SetEndpoint("127.0.0.1:" + std::to_string(server.port()));
    r.SetMethod("PUT");
    r.SetUri("/early");
    r.SetBody(std::make_shared<testing_http::StringStream>(std::string(kBody, 'b')));
    r.SetLength(kBody);
    auto sent = Execute(r);
    ASSERT_TRUE(sent) << sent.error().Message();
    answer.emplace(std::move(*sent));
  }
  EXPECT_EQ(testing_http::ReadAll(*answer->Body()).value(), "ok");
  answer.reset();
  SharedTransport().CloseIdleConnections();
}

// The store's pool: what a connection received while it waited idle is never taken for the
// answer to the next call, which goes out on a fresh connection.
TEST(ExecuteStaleConnectionTest, UnaskedBytesOnAnIdleConnectionAreNeverTheAnswer) {
  // One case sends a whole unasked response on the idle connection; the other sends a 408 and
  // hangs up.
  const testing_http::Misbehaviour cases[] = {
      {.when_idle = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale"},
      {.when_idle = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       .hang_up = true},
  };
  InitClient({});
  for (const auto& misbehaviour : cases) {
    SCOPED_TRACE(misbehaviour.when_idle);
    SharedTransport().CloseIdleConnections();
    testing_http::StaleBytesServer server(misbehaviour);
    auto get = [&](const std::string& uri) -> std::string {
      Request r;
      r.SetEndpoint("127.0.0.1:" + std::to_string(server.port()));
      r.SetMethod("GET");
      r.SetUri(uri);
      auto answer = Execute(r);
      if (!answer) return answer.error().Message();
      std::string text = std::to_string(answer->StatusCode()) + " " + testing_http::ReadAll(*answer->Body()).value();
      answer->Body()->Close();
      return text;
    };
    ASSERT_EQ(get("/a"), "200 a");
    ASSERT_TRUE(server.StirIdleConnection());
    EXPECT_EQ(get("/b"), "200 b");
    // Two accepted connections show that the second call went out on a new connection rather than
    // the idle one that had received the bytes.
    EXPECT_EQ(server.Accepted(), 2);
    SharedTransport().CloseIdleConnections();
  }
}

TEST(ExecuteFailureTest, TransportErrorClosesIdleConnections) {
  InitClient({});
  Request r;
  // Port 1 on the loopback address, which no server in this test listens on, so the call fails as
  // a transport error.
  r.SetEndpoint("127.0.0.1:1");
  r.SetMethod("GET");
  auto failed = Execute(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(SharedTransport().IdleConnectionCount(), 0);
}

}  // namespace
}  // namespace nuv::http
