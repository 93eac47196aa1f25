/*
 * Tests a guarded HTTP client that vets each host before it connects, against a loopback httplib
 * server that counts the requests it answers. The fixture puts a recording dial step on a shared
 * transport and a fake name lookup on the client. Each test sets a mode (Add, Limit or Unlimit)
 * and a whitelist, then fetches URLs. It then compares the error text, the host:port list that
 * reached the dial step and the server's request count. Text such as "via []" is the list of
 * addresses that passed the vetting, so an empty list means nothing was dialled.
 */
#include "guardedhttp/client.h"

#include "guardedhttp/address.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "tests/platform/http/local_server.h"

namespace guardedhttp {
namespace {

using platform::Result;
using Addresses = std::vector<std::string>;

// An HTTP server on 127.0.0.1 that counts the requests it answered.
class LoopbackServer {
 public:
  // "/" counts and answers, while "/hop" only redirects to "/" on the same loopback port. So a
  // followed redirect is seen through the count.
  LoopbackServer() {
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content("hello", "text/plain");
    });
    server_.Get("/hop", [this](const httplib::Request&, httplib::Response& res) {
      // port_ is read when a request arrives, after the constructor set it, so the redirect always
      // names the bound port.
      res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/");
    });
    // The OS picks a free port, and it is stored before the listen thread starts. The polling loop
    // below keeps tests from sending before the server accepts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() must come first, or listen_after_bind never returns and join blocks forever.
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because handlers run on server threads while the test thread reads requests().
  std::atomic<int> requests_{0};
};

class GuardedClientTest : public ::testing::Test {
 protected:
  GuardedClientTest() {
    // The transport's own step: test names reach the loopback server; anything else is a
    // connection the test must never make.
    transport_.SetDialStep([this](const std::string& host, int port) -> Result<Addresses> {
      // The lock is needed because ConcurrentFirstRequestsPrepareOnce dials from four threads at
      // once.
      std::lock_guard lock(mu_);
      dialled_.push_back(host + ":" + std::to_string(port));
      if (host == "127.0.0.1" || host.ends_with(".test")) return Addresses{"127.0.0.1"};
      return platform::Fail("dial " + host + ": unreachable");
    });
    // client_ wraps plain_, whose transport is transport_. Tests that call Prepare show that the
    // guard then sits on this shared transport.
    client_ = Client::FromHTTPClient(plain_);
    client_->SetLookupHost([this](const std::string& host) -> Result<Addresses> {
      // IP literals come back unchanged. Names come only from dns_, and an unknown name fails with
      // the lookup text that Add mode puts into its error.
      if (IsIPLiteral(host)) return Addresses{host};
      auto it = dns_.find(host);
      if (it == dns_.end()) return platform::Fail("lookup " + host + ": no such host");
      return it->second;
    });
  }

  std::string Url(const std::string& host, const std::string& path = "/") const {
    return "http://" + host + ":" + std::to_string(server_.port()) + path;
  }
  std::string HostPort(const std::string& host) const { return host + ":" + std::to_string(server_.port()); }
  Addresses Dialled() {
    std::lock_guard lock(mu_);
    return dialled_;
  }
  // Answers the error text of a failed GET, or "" after a 200.
  std::string Fetch(const std::string& url) {
    auto response = client_->Get(url);
    if (!response) return response.error().Message();
    EXPECT_EQ(response->status_code, 200);
    return "";
  }

  // Declared first, so it is built before Url() is used and destroyed last, after the client and
  // transport that talk to it. plain_ must follow transport_ because its initializer takes
  // &transport_.
  LoopbackServer server_;
  platform::http::Transport transport_;
  PlainClient plain_{ClientSettings{.transport = &transport_}};
  std::unique_ptr<Client> client_;
  // two.test mixes a loopback address with a public one. files.test resolves only to a public
  // address that the dial step cannot reach.
  std::map<std::string, Addresses> dns_ = {
      {"internal.test", {"192.168.1.5"}},
      {"loop.test", {"127.0.0.1"}},
      {"two.test", {"127.0.0.1", "203.0.113.5"}},
      {"files.test", {"203.0.113.7"}},
  };
  std::mutex mu_;
  Addresses dialled_;
};

// Add mode refuses private and loopback literals and names that resolve to them. None of them
// reaches the dial step or the server.
TEST_F(GuardedClientTest, AddModeRefusesInternalAddressesAtDialTime) {
  client_->SetMode(Mode::Add);
  EXPECT_EQ(Fetch(Url("10.1.2.3")), "connect to " + HostPort("10.1.2.3") + " via [] failed");
  EXPECT_EQ(Fetch(Url("127.0.0.1")), "connect to " + HostPort("127.0.0.1") + " via [] failed");
  EXPECT_EQ(Fetch(Url("internal.test")), "connect to " + HostPort("internal.test") + " via [] failed");
  // A lookup failure differs from a refusal: it has no "via" list and appends the lookup error
  // text.
  EXPECT_EQ(Fetch(Url("nowhere.test")),
            "connect to " + HostPort("nowhere.test") + " failed: lookup nowhere.test: no such host");
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_TRUE(Dialled().empty());
}

TEST_F(GuardedClientTest, SecondAddressOfAHostIsNeverUsed) {
  client_->SetMode(Mode::Add);
  // Only the public address is handed to the transport; it does not connect, and the
  // loopback address the name also resolves to is not tried.
  EXPECT_EQ(Fetch(Url("two.test")), "connect to " + HostPort("two.test") + " via [" + HostPort("203.0.113.5") +
                                        "] failed");
  EXPECT_EQ(Dialled(), Addresses{HostPort("203.0.113.5")});
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(GuardedClientTest, WhitelistedHostsPassInAddMode) {
  client_->SetMode(Mode::Add);
  // "*.cdn.test" is a wildcard entry, which is why img.cdn.test passes below.
  client_->SetWhitelist({"files.test", "*.cdn.test"});
  EXPECT_EQ(Fetch(Url("files.test")), "");
  EXPECT_EQ(Fetch(Url("img.cdn.test")), "");
  // A whitelisted name is dialled by name, unresolved by the guard.
  EXPECT_EQ(Dialled(), (Addresses{HostPort("files.test"), HostPort("img.cdn.test")}));
  EXPECT_EQ(server_.requests(), 2);
}

TEST_F(GuardedClientTest, LimitModeAdmitsOnlyWhitelistedNamesAndAddresses) {
  client_->SetMode(Mode::Limit);
  client_->SetWhitelist({"files.test", "127.0.0.1", "*.cdn.test", "*"});
  EXPECT_EQ(Fetch(Url("files.test")), "");
  EXPECT_EQ(Fetch(Url("img.cdn.test")), "");
  EXPECT_EQ(Fetch(Url("loop.test")), "");  // resolves to a whitelisted address
  EXPECT_EQ(Fetch(Url("internal.test")), "connect to " + HostPort("internal.test") + " via [] failed");
  EXPECT_EQ(Fetch(Url("8.8.8.8")), "connect to " + HostPort("8.8.8.8") + " via [] failed");
  EXPECT_EQ(server_.requests(), 3);
}

TEST_F(GuardedClientTest, RedirectToARefusedHostFails) {
  client_->SetMode(Mode::Add);
  client_->SetWhitelist({"files.test"});
  EXPECT_EQ(Fetch(Url("files.test", "/hop")), "connect to " + HostPort("127.0.0.1") + " via [] failed");
  EXPECT_EQ(server_.requests(), 0);
}

// Unlimit mode does no resolving, so the dial step sees the name and the literal exactly as given.
TEST_F(GuardedClientTest, UnlimitModeDialsTheAddressUnchanged) {
  client_->SetMode(Mode::Unlimit);
  EXPECT_EQ(Fetch(Url("loop.test")), "");
  EXPECT_EQ(Fetch(Url("127.0.0.1")), "");
  EXPECT_EQ(Dialled(), (Addresses{HostPort("loop.test"), HostPort("127.0.0.1")}));
}

TEST_F(GuardedClientTest, AHostThatDoesNotAnswerFailsWithTheConnectText) {
  client_->SetMode(Mode::Unlimit);
  const std::string address = "down.test:" + std::to_string(testing_http::UnusedPort());
  const std::string failure = Fetch("http://" + address + "/");
  const std::string port = address.substr(address.find(':') + 1);
  // Errors from Get carry a prefix with the method and quoted URL, and they keep the transport's
  // own failure text after "failed: ".
  EXPECT_TRUE(failure.starts_with("GET \"http://" + address + "/\": connect to " + address + " via [127.0.0.1:" + port +
                                  "] failed: "))
      << failure;
  EXPECT_NE(failure.find("Couldn't connect to server"), std::string::npos) << failure;
}

TEST_F(GuardedClientTest, SharedTransportDialsThroughTheGuardOncePrepared) {
  client_->SetMode(Mode::Add);
  // Calling Prepare twice must leave one guard layer, so the error below shows a single refusal.
  // Afterwards even plain_, which was never vetted directly, goes through the guard.
  client_->Prepare();
  client_->Prepare();  // once only: the guard is not stacked on itself
  auto response = plain_.Get(Url("127.0.0.1"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().Message(), "connect to " + HostPort("127.0.0.1") + " via [] failed");
}

// Four threads make the first request at once. Each must succeed, which needs the client's
// one-time set-up to finish exactly once.
TEST_F(GuardedClientTest, ConcurrentFirstRequestsPrepareOnce) {
  client_->SetMode(Mode::Unlimit);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] { EXPECT_EQ(Fetch(Url("loop.test")), ""); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(server_.requests(), 4);
}

TEST_F(GuardedClientTest, WithoutATransportMakesItsOwn) {
  // With no transport in the settings, the client builds its own. So the recording dial step on
  // transport_ is never called.
  Client own{ClientSettings{}};
  own.SetMode(Mode::Unlimit);
  auto response = own.Get(Url("127.0.0.1"));
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->status_code, 200);
  EXPECT_TRUE(Dialled().empty());  // the shared test transport was not touched
}

TEST_F(GuardedClientTest, SpeaksOnlyHttpAndHttps) {
  client_->SetMode(Mode::Unlimit);
  // Every non-HTTP scheme here fails before any dial, including ones that point at the loopback
  // server.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    EXPECT_FALSE(client_->Get(url).has_value()) << url;
  }
  EXPECT_TRUE(Dialled().empty());
}

}  // namespace
}  // namespace guardedhttp
