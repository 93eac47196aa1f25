/*
 * Checks TLS certificate handling in Transport against a local httplib HTTPS server that uses a
 * freshly generated self-signed certificate. A default Transport must refuse it with an error
 * naming the certificate. A Transport with insecure_skip_verify must fetch twice and keep one idle
 * connection.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "platform/http/transport.h"
#include "tests/platform/http/self_signed.h"
#include "tests/platform/http/streams.h"

namespace platform::http {
namespace {

TEST(TransportTlsTest, VerifiesCertificatesUnlessTold) {
  const std::string cert = ::testing::TempDir() + "/tls_test_cert.pem";
  const std::string key = ::testing::TempDir() + "/tls_test_key.pem";
  testing_http::WriteSelfSigned(cert, key);
  httplib::SSLServer server(cert.c_str(), key.c_str());
  // The server has read both.
  std::filesystem::remove(cert);
  std::filesystem::remove(key);
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  // Binding first yields the port before the server thread starts accepting.
  const int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks, so it runs on its own thread; the loop below waits until it is
  // running before the first request.
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Request r;
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/hello";
  Transport verifying;
  auto refused = verifying.RoundTrip(r);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("certificate"), std::string::npos) << refused.error().Message();

  TransportOptions options;
  options.insecure_skip_verify = true;
  Transport trusting(options);
  // Two rounds, so the idle count of 1 afterwards shows the second reused the first's connection.
  for (int i = 0; i < 2; ++i) {
    auto response = trusting.RoundTrip(r);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(testing_http::ReadAll(*response->body).value(), "secure");
  }
  EXPECT_EQ(trusting.IdleConnectionCount(), 1);
  // Idle connections are closed before the server stops and its thread is joined.
  trusting.CloseIdleConnections();
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace platform::http
