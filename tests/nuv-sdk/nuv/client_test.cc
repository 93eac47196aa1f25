/*
 * Tests NuvClient::SendRequest against a ScriptedServer that answers each request from a queued
 * list and records what it received. It covers which answers are retried, the back-off delays,
 * re-signing on every attempt, and refusals that never reach the wire. It also covers the defaults
 * filled into a request, body rewinds and closes, and a stop token ending the wait. The fixture
 * replaces the client's sleep with one that records each delay, so back-off is checked without
 * waiting.
 */
#include "nuv-sdk/nuv/nuv_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stop_token>
#include <thread>

#include "nuv-sdk/http/client.h"
#include "nuv-sdk/nuv/nuv_error.h"
#include "tests/platform/http/local_server.h"
#include "tests/platform/http/streams.h"

namespace nuv {
namespace {

using namespace std::chrono_literals;

struct Sent {
  std::string method, target, body;
  httplib::Headers headers;
  // Returns the first value stored under the name, or an empty string when there is none.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// A server that answers from a script and records every request.
class ScriptedServer {
 public:
  struct Answer {
    int status;
    std::string body;
  };
  ScriptedServer() {
    // Runs on the server's threads, hence the lock; once the script is empty every request gets
    // 200 "done", and a scripted 302 points to /elsewhere.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      sent_.push_back({req.method, req.target, req.body, req.headers});
      Answer answer{200, "done"};
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
      }
      res.status = answer.status;
      if (answer.status == 302) res.set_header("Location", "/elsewhere");
      res.set_content(answer.body, "application/json");
    };
    server_.server().Get(".*", handler);
    server_.server().Put(".*", handler);
    server_.server().Post(".*", handler);
    server_.Start();
  }
  // Replaces the queue and clears the recorded requests, so each case sees only its own traffic.
  void Script(std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    script_.assign(answers.begin(), answers.end());
    sent_.clear();
  }
  std::vector<Sent> SentRequests() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(server_.port()); }

 private:
  testing_http::LocalServer server_;
  std::mutex mu_;
  std::deque<Answer> script_;
  std::vector<Sent> sent_;
};

class NuvClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = std::make_shared<NuvClientConfiguration>();
    config_->Endpoint = server_.Endpoint();
    config_->Credentials = std::make_shared<auth::NuvCredentials>(auth::NuvCredentials{"AK", "SK", ""});
    client_ = NewNuvClient(config_, std::make_shared<auth::NuvV1Signer>());
    // Records each requested delay in milliseconds instead of sleeping.
    client_->SetSleepFunction([this](std::chrono::milliseconds d) { sleeps_.push_back(d.count()); });
  }
  // Idle connections of the process-wide pool would keep the server's threads waiting.
  void TearDown() override { http::SharedTransport().CloseIdleConnections(); }

  NuvRequest Put(const std::string& content) {
    NuvRequest r;
    r.SetMethod("PUT");
    r.SetUri("/bucket/object");
    r.SetBody(NewBodyFromString(content).value());
    return r;
  }

  ScriptedServer server_;
  std::shared_ptr<NuvClientConfiguration> config_;
  std::shared_ptr<NuvClient> client_;
  std::vector<int64_t> sleeps_;
};

TEST_F(NuvClientTest, RetriesOnlyTheRetryableAnswers) {
  struct Case {
    int status;
    std::string body;
    bool retried;
  } cases[] = {
      {500, "", true},
      {502, "", true},
      {503, "", true},
      {504, "", false},
      {400, R"({"code":"Http400"})", true},
      {400, "", false},  // InvalidHTTPRequest
      {400, R"({"code":"RequestExpired"})", false},
      {403, R"({"code":"RequestExpired"})", true},
      {404, "", false},
      {403, R"({"code":"AccessDenied"})", false},
  };
  for (const auto& c : cases) {
    server_.Script({{c.status, c.body}, {200, "ok"}});
    sleeps_.clear();
    NuvRequest request = Put("x");
    NuvResponse response;
    auto result = client_->SendRequest(request, response);
    EXPECT_EQ(result.has_value(), c.retried) << c.status << " " << c.body;
    // A retried case makes two requests because the second scripted answer is a 200, which also
    // makes the result succeed.
    EXPECT_EQ(server_.SentRequests().size(), c.retried ? 2u : 1u) << c.status << " " << c.body;
    if (!c.retried) {
      ASSERT_TRUE(result.error().IsServiceError());
      EXPECT_EQ(result.error().ServiceFields()->status_code, c.status);
    }
  }
}

TEST_F(NuvClientTest, BackOffThenTheLastServiceError) {
  // Four 500s use up the default policy: three retries after 300, 600 and 1200 ms, and the error
  // reports the last answer's code, message and request id.
  server_.Script({{500, R"({"code":"E1"})"}, {500, R"({"code":"E2"})"}, {500, R"({"code":"E3"})"},
                  {500, R"({"code":"E4","message":"m","requestId":"r4"})"}});
  NuvRequest request = Put("whole body");
  NuvResponse response;
  auto result = client_->SendRequest(request, response);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "[Code: E4; Message: m; RequestId: r4]");
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{300, 600, 1200}));
  auto sent = server_.SentRequests();
  ASSERT_EQ(sent.size(), 4u);
  for (const Sent& s : sent) {
    // Every attempt carries the same request id and the whole body with its length.
    EXPECT_EQ(s.Header("x-nuv-request-id"), request.RequestId());
    EXPECT_EQ(s.body, "whole body");
    EXPECT_EQ(s.Header("Content-Length"), "10");
  }
}

TEST_F(NuvClientTest, EveryAttemptIsSignedAfresh) {
  config_->SignOption.Timestamp = 1700000000;
  // Each back-off moves the signing clock on by a minute.
  client_->SetSleepFunction([this](std::chrono::milliseconds) { config_->SignOption.Timestamp += 60; });
  server_.Script({{403, R"({"code":"RequestExpired"})"}, {200, "ok"}});
  NuvRequest request = Put("x");
  NuvResponse response;
  ASSERT_TRUE(client_->SendRequest(request, response));
  auto sent = server_.SentRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].Header("Authorization").find("/2023-11-14T22:13:20Z/"), std::string::npos);
  EXPECT_NE(sent[1].Header("Authorization").find("/2023-11-14T22:14:20Z/"), std::string::npos);
  // The signature changes between attempts, but the request id does not.
  EXPECT_EQ(sent[0].Header("x-nuv-request-id"), sent[1].Header("x-nuv-request-id"));
}

TEST_F(NuvClientTest, RecoversAfterOneUnavailableAnswer) {
  server_.Script({{503, ""}, {200, R"({"k":"v"})"}});
  NuvRequest request = Put("x");
  NuvResponse response;
  ASSERT_TRUE(client_->SendRequest(request, response));
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{300}));
  EXPECT_EQ(response.StatusCode(), 200);
  std::map<std::string, std::string> parsed;
  ASSERT_TRUE(response.ParseJsonBody(parsed));
  EXPECT_EQ(parsed["k"], "v");
}

TEST_F(NuvClientTest, TransportFailuresEndInAClientError) {
  config_->Endpoint = "127.0.0.1:1";
  NuvRequest request = Put("x");
  NuvResponse response;
  auto result = client_->SendRequest(request, response);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().IsClientError());
  // Four failed attempts with the default policy are reported as three retries.
  EXPECT_TRUE(result.error().Message().starts_with("execute http request failed! Retried 3 times, error: PUT "))
      << result.error().Message();
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{300, 600, 1200}));

  // Zero retries mean a single attempt and no sleep.
  config_->Retry = NewBackOffRetryPolicy(0, 20000, 300);
  sleeps_.clear();
  result = client_->SendRequest(request, response);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Message().starts_with("execute http request failed! Retried 0 times, error: "));
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(NuvClientTest, RefusedRequestsAreNeverSent) {
  NuvRequest refused;
  // A request carrying a client error fails with it before it is given a request id or sent.
  refused.SetClientError(NewNuvClientError("bucket name invalid"));
  NuvResponse response;
  auto result = client_->SendRequest(refused, response);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "bucket name invalid");
  EXPECT_TRUE(refused.RequestId().empty());

  for (auto header : std::vector<std::pair<std::string, std::string>>{
           {"x-nuv-meta-a b", "v"}, {"x-nuv-meta-k", "line\r\nInjected: yes"}, {"x-nuv-meta-k", std::string("\0", 1)}}) {
    NuvRequest bad = Put("x");
    bad.SetHeader(header.first, header.second);
    result = client_->SendRequest(bad, response);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().IsClientError());
    EXPECT_TRUE(result.error().Message().starts_with("invalid header field")) << result.error().Message();
  }
  EXPECT_TRUE(server_.SentRequests().empty());
}

// What the request itself could not be sent with (the client's proxy, user agent or
// endpoint, a body its length announces) is refused at once: sending again cannot mend it.
TEST_F(NuvClientTest, LocalRefusalsAreNotRetried) {
  // The configuration is restored from this copy before each case, so only one setting is spoiled
  // at a time.
  const NuvClientConfiguration original = *config_;
  const struct {
    const char* name;
    std::function<void(NuvClientConfiguration&, NuvRequest&)> spoil;
  } cases[] = {
      {"proxy URL", [](NuvClientConfiguration& c, NuvRequest&) { c.ProxyUrl = "http://[bad"; }},
      {"user agent", [](NuvClientConfiguration& c, NuvRequest&) { c.UserAgent = "agent\r\nX-Injected: yes"; }},
      {"endpoint", [](NuvClientConfiguration& c, NuvRequest&) { c.Endpoint = "127.0.0.1:port"; }},
      {"missing body",
       [](NuvClientConfiguration&, NuvRequest& r) {
         // A null stream that announces 3 bytes.
         r.SetBody(std::shared_ptr<platform::http::ByteStream>());
         r.SetLength(3);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *config_ = original;
    sleeps_.clear();
    NuvRequest request = Put("xyz");
    c.spoil(*config_, request);
    NuvResponse response;
    auto result = client_->SendRequest(request, response);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().IsClientError());
    EXPECT_TRUE(sleeps_.empty()) << result.error().Message();
  }
  EXPECT_TRUE(server_.SentRequests().empty());
}

TEST_F(NuvClientTest, CompletesTheRequest) {
  struct Case {
    int64_t timeout_ms;
    int64_t want_seconds;
  } cases[] = {{1500, 1}, {999, 0}, {DEFAULT_CONNECTION_TIMEOUT_IN_MILLIS, 1200}};
  for (const auto& c : cases) {
    config_->ConnectionTimeoutInMillis = c.timeout_ms;
    NuvRequest request;
    request.SetMethod("GET");
    // An empty Content-Type is replaced with the JSON default, while an explicit one further down
    // is kept.
    request.SetHeader("Content-Type", "");
    NuvResponse response;
    ASSERT_TRUE(client_->SendRequest(request, response));
    EXPECT_EQ(request.Timeout(), c.want_seconds);
    EXPECT_EQ(request.Protocol(), "http");
    auto sent = server_.SentRequests().back();
    EXPECT_EQ(sent.Header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(sent.Header("User-Agent"), DEFAULT_USER_AGENT);
    // The Host header is the configured endpoint, port included.
    EXPECT_EQ(sent.Header("Host"), server_.Endpoint());
    EXPECT_TRUE(sent.Header("Authorization").starts_with("nuv-auth-v1/AK/"));
  }
  NuvRequest typed = Put("x");
  typed.SetHeader("Content-Type", "text/plain");
  NuvResponse response;
  ASSERT_TRUE(client_->SendRequest(typed, response));
  EXPECT_EQ(server_.SentRequests().back().Header("Content-Type"), "text/plain");
  EXPECT_TRUE(DEFAULT_USER_AGENT.starts_with("nuv-sdk-core/0.9.223/"));
  EXPECT_TRUE(DEFAULT_USER_AGENT.ends_with("/linux/amd64"));
}

TEST_F(NuvClientTest, SignedContentLengthIsTheOneOnTheWire) {
  NuvRequest stale = Put("12345");
  stale.SetHeader("Content-Length", "999");
  NuvResponse response;
  ASSERT_TRUE(client_->SendRequest(stale, response));
  // Content-Length is rewritten from the body's size before signing, so the signed value and the
  // one sent agree.
  EXPECT_EQ(stale.Header("Content-Length"), "5");
  EXPECT_EQ(server_.SentRequests().back().Header("Content-Length"), "5");

  NuvRequest bodiless;
  bodiless.SetMethod("GET");
  bodiless.SetHeader("content-length", "7");
  ASSERT_TRUE(client_->SendRequest(bodiless, response));
  // On a bodiless GET the stale content-length is removed from the request and left out of the
  // signature.
  EXPECT_EQ(bodiless.Headers().count("content-length"), 0u);
  EXPECT_EQ(server_.SentRequests().back().Header("Authorization").find("content-length"), std::string::npos);
}

TEST_F(NuvClientTest, UnsignedWithoutCredentialsAndRedirectsReturnedWhenDisabled) {
  config_->Credentials.reset();
  config_->RedirectDisabled = true;
  server_.Script({{302, ""}});
  NuvRequest request;
  request.SetMethod("GET");
  NuvResponse response;
  ASSERT_TRUE(client_->SendRequest(request, response));
  // Without credentials nothing is signed, and with redirects disabled the 302 comes back as a
  // success.
  EXPECT_EQ(response.StatusCode(), 302);
  auto sent = server_.SentRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "");
}

// Counts closes and rewinds of a request body.
class CountingStream : public testing_http::StringStream {
 public:
  using StringStream::StringStream;
  void Close() override { ++closes; }
  int closes = 0;
};

TEST_F(NuvClientTest, BodyIsRewoundForRetriesAndClosedOnce) {
  for (bool fail_first : {false, true}) {
    server_.Script(fail_first ? std::vector<ScriptedServer::Answer>{{500, ""}, {200, "ok"}}
                              : std::vector<ScriptedServer::Answer>{{200, "ok"}});
    auto stream = std::make_shared<CountingStream>("payload");
    NuvRequest request;
    request.SetMethod("PUT");
    request.SetBody(Body(stream, 7, ""));
    NuvResponse response;
    ASSERT_TRUE(client_->SendRequest(request, response));
    // The body is closed once however many attempts there are, and rewound only when a retry
    // happened.
    EXPECT_EQ(stream->closes, 1);
    EXPECT_EQ(stream->rewinds, fail_first ? 1 : 0);
    for (const Sent& s : server_.SentRequests()) EXPECT_EQ(s.body, "payload");
  }
}

// A body whose reader fails after its first bytes.
class FailingStream : public platform::http::ByteStream {
 public:
  platform::Result<size_t> Read(char* dst, size_t n) override {
    // The first Read gives one byte 'x'; the next one fails until Rewind resets the flag.
    if (served_) return platform::Fail("disk read failed");
    served_ = true;
    dst[0] = 'x';
    return std::min<size_t>(n, 1);
  }
  platform::Result<void> Rewind() override {
    served_ = false;
    return {};
  }

 private:
  bool served_ = false;
};

TEST_F(NuvClientTest, BodyReaderFailuresAreTheReadersOwn) {
  struct Case {
    std::shared_ptr<platform::http::ByteStream> stream;
    std::string want;
  } cases[] = {
      {std::make_shared<FailingStream>(), "disk read failed"},
      {std::make_shared<testing_http::StringStream>("abcd"), "unexpected EOF"},
  };
  for (const auto& c : cases) {
    NuvRequest request;
    request.SetMethod("PUT");
    request.SetBody(Body(c.stream, 10, ""));
    NuvResponse response;
    auto result = client_->SendRequest(request, response);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), c.want);
    // A reader's failure is neither a client error nor retried.
    EXPECT_FALSE(result.error().IsClientError());
    EXPECT_TRUE(sleeps_.empty()) << "not retried";
  }
}

TEST_F(NuvClientTest, SendFromBytesSendsTheContentOnEveryAttempt) {
  // A 502 forces a second attempt, which must carry the same bytes again.
  server_.Script({{502, ""}, {200, "ok"}});
  const std::string content = "bytes body";
  NuvRequest request;
  request.SetMethod("POST");
  request.SetLength(static_cast<int64_t>(content.size()));
  NuvResponse response;
  ASSERT_TRUE(client_->SendRequestFromBytes(request, response, content));
  auto sent = server_.SentRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, content);
  EXPECT_EQ(sent[1].body, content);
}

TEST(NuvClientCutTest, RetryResendsTheWholeBodyAfterAPartialSend) {
  std::atomic<int> connections{0};
  std::mutex mu;
  std::string received;
  testing_http::RawServer server([&](int fd) {
    const int n = ++connections;
    std::string head = testing_http::ReadRequestHead(fd);
    // The first connection is shut down after its head, so the client must retry on a new one.
    if (n == 1) {  // cut after the head: the body is only partly sent, if at all
      shutdown(fd, SHUT_RDWR);
      return;
    }
    // Keeps any body bytes already read together with the head, then reads until 100000 bytes or
    // end of stream.
    std::string data = head.substr(head.find("\r\n\r\n") + 4);
    char buf[4096];
    while (data.size() < 100000) {
      ssize_t got = recv(fd, buf, sizeof buf, 0);
      if (got <= 0) break;
      data.append(buf, static_cast<size_t>(got));
    }
    {
      std::lock_guard lock(mu);
      received = data;
    }
    testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  auto config = std::make_shared<NuvClientConfiguration>();
  config->Endpoint = "127.0.0.1:" + std::to_string(server.port());
  auto client = NewNuvClient(config, std::make_shared<auth::NuvV1Signer>());
  client->SetSleepFunction([](std::chrono::milliseconds) {});
  std::string content(100000, 'q');
  // Every seventh byte is a letter from its position, e.g. i = 7 gives 'h', so a repeated or
  // missing piece would change what is received.
  for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
  NuvRequest request;
  request.SetMethod("PUT");
  request.SetBody(NewBodyFromString(content).value());
  NuvResponse response;
  auto result = client->SendRequest(request, response);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_GE(connections.load(), 2);
  std::lock_guard lock(mu);
  EXPECT_EQ(received, content);
}

// The caller's stop ends a back-off at once, and the retry it waited for does not go out;
// nor does a request made after the stop.
TEST_F(NuvClientTest, AStopEndsTheBackOffAndNoRetryGoesOut) {
  std::stop_source stop;
  // Delays of 20 s, so a back-off that the stop did not end would break the 10 s bound below.
  config_->Retry = NewBackOffRetryPolicy(3, 20000, 20000);
  client_->SetSleepFunction(nullptr);  // the client's own wait
  client_->SetStop(stop.get_token());
  server_.Script({{500, R"({"code":"InternalError"})"}, {200, "ok"}});
  std::jthread stopper([&] {
    while (server_.SentRequests().empty()) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  NuvRequest request = Put("x");
  NuvResponse response;
  auto result = client_->SendRequest(request, response);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().IsServiceError());  // the failure before the stop stands
  EXPECT_EQ(result.error().ServiceFields()->code, "InternalError");
  NuvRequest later = Put("y");
  // A request made after the stop fails without being sent, so only the first attempt is recorded.
  EXPECT_FALSE(client_->SendRequest(later, response));
  EXPECT_EQ(server_.SentRequests().size(), 1u);
}

TEST(NuvClientConfigurationTest, TextFormMasksCredentials) {
  NuvClientConfiguration config;
  config.Endpoint = "yot.example";
  config.Credentials =
      std::make_shared<auth::NuvCredentials>(auth::NuvCredentials{"AKID-SHOWN", "SECRET-SHOWN", "TOKEN-SHOWN"});
  const std::string text = config.String();
  EXPECT_TRUE(text.starts_with("NuvClientConfiguration [\n        Endpoint=yot.example;\n")) << text;
  // Region=bj appears though the test never sets a region.
  EXPECT_NE(text.find("Region=bj;"), std::string::npos) << text;
  EXPECT_NE(text.find("RedirectDisabled=false\n    ]"), std::string::npos) << text;
  for (const char* secret : {"AKID-SHOWN", "SECRET-SHOWN", "TOKEN-SHOWN"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST(BackOffRetryPolicyTest, DelaysDoubleAndSaturate) {
  BackOffRetryPolicy policy(3, 20000, 300);
  struct Case {
    int attempts;
    int64_t want;
  } cases[] = {{-1, 0}, {0, 300}, {1, 600}, {2, 1200}, {6, 19200}, {7, 20000}, {63, 20000}, {64, 20000}, {1 << 30, 20000}};
  for (const auto& c : cases) {
    EXPECT_EQ(policy.GetDelayBeforeNextRetryInMillis(nullptr, c.attempts).count(), c.want) << c.attempts;
  }
  // With a limit of 3, attempts 0 to 2 may retry and the third may not.
  EXPECT_TRUE(policy.ShouldRetry(nullptr, 2));
  EXPECT_FALSE(policy.ShouldRetry(nullptr, 3));
  platform::Error client_error = platform::Error::Client("refused");
  // A client error is never retried, even on the first attempt.
  EXPECT_FALSE(policy.ShouldRetry(&client_error, 0));
}

}  // namespace
}  // namespace nuv
