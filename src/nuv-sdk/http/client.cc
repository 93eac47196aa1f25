#include "nuv-sdk/http/client.h"

#include "nuv-sdk/util/uri.h"

namespace nuv::http {

namespace {

platform::http::TransportOptions PoolOptions() {
  platform::http::TransportOptions options;
  options.max_idle_conns = 0;
  options.max_idle_conns_per_host = defaultMaxIdleConnsPerHost;
  options.response_header_timeout = defaultResponseHeaderTimeout;
  options.connect_timeout = defaultDialTimeout;
  // One read or write may take up to the small interval; a connection idle in the pool for
  // that long is no longer trusted.
  options.no_progress_timeout = defaultSmallInterval;
  options.idle_conn_timeout = defaultSmallInterval;
  options.proxy_from_environment = false;
  return options;
}

}  // namespace

platform::http::Transport& SharedTransport() {
  static auto* transport = new platform::http::Transport(PoolOptions());
  return *transport;
}

void InitClient(const ClientConfig&) { SharedTransport(); }

std::string EscapePath(const std::string& path) {
  return path.empty() ? "/" : util::PercentEncode(path, "-_.~$&+,/:;=@");
}

platform::Result<Response> Execute(Request& request) {
  platform::http::Transport& transport = SharedTransport();
  platform::http::Request wire;
  wire.method = request.Method();
  wire.url = request.Protocol() + "://" + request.Host() + EscapePath(request.Uri());
  if (std::string query = request.QueryString(); !query.empty()) wire.url += "?" + query;
  bool has_host = false;
  for (const auto& [name, value] : request.Headers()) {
    has_host = has_host || platform::http::EqualsIgnoreCase(name, "Host");
    wire.headers.emplace_back(name, value);
  }
  if (!has_host) wire.headers.emplace_back("Host", request.Host());
  wire.content_length = request.Length();
  wire.body = request.Length() != 0 ? request.Body().get() : nullptr;
  wire.proxy = request.ProxyUrl();
  wire.timeout = std::chrono::seconds(request.Timeout() > 0 ? request.Timeout() : 0);
  wire.follow_redirects = !request.RedirectDisabled();

  const auto start = std::chrono::steady_clock::now();
  auto answer = transport.RoundTrip(wire);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!answer) {
    transport.CloseIdleConnections();
    return std::unexpected(answer.error());
  }
  if (answer->status_code >= 400 && (request.Method() == "PUT" || request.Method() == "POST")) {
    transport.CloseIdleConnections();
  }
  return Response(std::move(*answer), elapsed);
}

}  // namespace nuv::http
