#include "nuv-sdk/http/client.h"

#include "nuv-sdk/util/uri.h"
#include "platform/ascii.h"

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

// The answer's body, holding on to the request's body for as long as the exchange may still
// read it: until the answer is closed.
class AnswerBody final : public platform::http::ByteStream {
 public:
  AnswerBody(std::unique_ptr<platform::http::ByteStream> answer, std::shared_ptr<platform::http::ByteStream> sent)
      : answer_(std::move(answer)), sent_(std::move(sent)) {}
  ~AnswerBody() override { Close(); }
  platform::Result<size_t> Read(char* dst, size_t n) override { return answer_->Read(dst, n); }
  void Close() override {
    answer_->Close();
    sent_.reset();
  }

 private:
  std::unique_ptr<platform::http::ByteStream> answer_;
  std::shared_ptr<platform::http::ByteStream> sent_;
};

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
  wire.url.append(request.Protocol()).append("://").append(request.Host()).append(EscapePath(request.Uri()));
  if (std::string query = request.QueryString(); !query.empty()) wire.url.append("?").append(query);
  bool has_host = false;
  wire.headers.reserve(request.Headers().size() + 1);
  for (const auto& [name, value] : request.Headers()) {
    has_host = has_host || platform::EqualsIgnoreCase(name, "Host");
    wire.headers.emplace_back(name, value);
  }
  // The request client refuses header lines that could end early before it sends; a Host
  // line added here is checked by the transport.
  wire.headers_checked = has_host;
  if (!has_host) wire.headers.emplace_back("Host", request.Host());
  wire.content_length = request.Length();
  wire.body = request.Length() != 0 ? request.Body().get() : nullptr;
  wire.proxy = request.ProxyUrl();
  wire.timeout = std::chrono::seconds(request.Timeout() > 0 ? request.Timeout() : 0);
  wire.follow_redirects = !request.RedirectDisabled();
  wire.credential_headers = kCredentialHeaders;
  wire.stop = request.Stop();

  const auto start = std::chrono::steady_clock::now();
  auto answer = transport.RoundTrip(wire);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!answer) {
    // A request refused before any of it went out says nothing about the connections.
    if (!answer.error().IsClientError()) transport.CloseIdleConnections();
    return platform::Fail(answer.error());
  }
  if (wire.body != nullptr) answer->body = std::make_unique<AnswerBody>(std::move(answer->body), request.Body());
  if (answer->status_code >= 400 && (request.Method() == "PUT" || request.Method() == "POST")) {
    transport.CloseIdleConnections();
  }
  return Response(std::move(*answer), elapsed);
}

}  // namespace nuv::http
