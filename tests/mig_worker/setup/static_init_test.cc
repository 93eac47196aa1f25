/*
 * Tests the worker's dial step and the one-time setup of its process-wide objects. The dial step
 * turns an address into candidates, resolves each candidate's host in order, and fails with the
 * candidate list when nothing resolves. The setup test checks the values built from the shared
 * test configuration and the effect of reloading two limits. It then sends real requests through
 * both HTTP clients to a local server.
 */
#include "mig_worker/setup/static_init.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "mig_worker/config/config.h"
#include "mig_worker/setup/worker_dial.h"
#include "tests/mig_worker/worker_globals.h"

namespace worker {
namespace {

using Addresses = std::vector<std::string>;

// The candidate function gets "host:port". The resolver gets each candidate's host without IPv6
// brackets, plus its port. The results are joined in candidate order.
TEST(WorkerDialTest, CandidatesAreResolvedInOrder) {
  auto step = WorkerDialStep(
      [](const std::string& address) -> platform::Result<Addresses> {
        EXPECT_EQ(address, "files.test:8080");
        return Addresses{"198.51.100.1:8080", "[2001:db8::1]:8080"};
      },
      [](const std::string& host, int port) -> platform::Result<Addresses> {
        EXPECT_EQ(port, 8080);
        return Addresses{host};
      });
  EXPECT_EQ(step("files.test", 8080).value(), (Addresses{"198.51.100.1", "2001:db8::1"}));
}

TEST(WorkerDialTest, FailsWithTheCandidatesWhenNoneResolves) {
  auto unresolvable = [](const std::string& host, int) -> platform::Result<Addresses> {
    return platform::Fail("lookup " + host + ": no such host");
  };
  // With vetting off, the only candidate is the address itself, as the bracketed list in the
  // message shows.
  auto step = WorkerDialStep(WorkerCandidates(false, 5), unresolvable);
  auto failed = step("files.test", 80);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(),
            "connect to files.test:80 via [files.test:80] failed, perhaps the URL is an internal network resource");

  // With vetting on, the guard's refusal is the dial error.
  auto vetted = WorkerDialStep(WorkerCandidates(true, 5), &platform::http::ResolveWithSystem);
  auto refused = vetted("127.0.0.1", 80);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "no valid addrs");
}

// Builds the process-wide objects from the configuration every test of this binary assumes.
TEST(StaticVarInitTest, BuildsTheWorkerObjectsFromCfg) {
  testing::EnsureWorkerGlobals();
  StaticVarInit();  // a second call changes nothing

  // 8 << 20 is 8 MiB. Below, 64 << 20 is 64 MiB and 1LL << 30 is 1 GiB.
  EXPECT_EQ(BlockSize, 8 << 20);
  EXPECT_EQ(MaxRetry, 2);
  EXPECT_EQ(MultiMaxConcurrency, 4);
  EXPECT_EQ(DefaultFlowControl().bandwidth().total(), 64 << 20);
  EXPECT_EQ(DefaultFlowControl().maxMultiSize(), 32 << 20);
  EXPECT_EQ(DefaultFlowControl().memory().total(), 1LL << 30);
  EXPECT_EQ(MaxConcurrencyCh().Capacity(), 3);
  EXPECT_EQ(GuardedHTTPClient().mode(), guardedhttp::Mode::Unlimit);
  EXPECT_FALSE(ClientLocalIP().empty());
  EXPECT_EQ(DefaultTransport().Options().max_idle_conns_per_host, 10);
  EXPECT_FALSE(DefaultTransport().Options().proxy_from_environment);

  // The reloaded bandwidth of 128 MiB shows as available at once, and the memory total becomes 2
  // GiB.
  LoadFlowControl(128 << 20);
  LoadMaxMemUsed(2LL << 30);
  EXPECT_EQ(DefaultFlowControl().bandwidth().available(), 128 << 20);
  EXPECT_EQ(DefaultFlowControl().memory().total(), 2LL << 30);

  // Both clients reach a loopback server through the guarded and the worker dial steps,
  // directly even when the environment names a proxy, and speak nothing but http and https.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  // A file URL gives no response, since only http and https are spoken.
  EXPECT_FALSE(HTTPClient().Get("file:///etc/passwd").has_value());
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  // Port 0 binding lets the system choose a free port. The loop below waits until the server runs
  // so that the first Get does not race its start.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Both clients are cast to the base type so that one loop sends the same request through each.
  for (guardedhttp::HTTPClient* client : {static_cast<guardedhttp::HTTPClient*>(&HTTPClient()),
                                           static_cast<guardedhttp::HTTPClient*>(&GuardedHTTPClient())}) {
    auto response = client->Get(url);
    EXPECT_TRUE(response.has_value() && response->status_code == 200)
        << (response ? response->status_text : response.error().Message());
  }
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  // Pooled connections to this server are dropped before it stops.
  DefaultTransport().CloseIdleConnections();
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace worker
