#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/stream.h"

namespace nuv::http {

using Stream = platform::http::ByteStream;

// The SDK's credential headers beside Authorization: masked wherever a request is described,
// and left behind by a redirect to another host.
inline constexpr std::string_view kCredentialHeaders[] = {"x-nuv-security-token"};

// What is sent: endpoint, method, path, query, headers, body and the limits of one request.
class Request {
 public:
  const std::string& Protocol() const { return protocol_; }
  void SetProtocol(std::string protocol) { protocol_ = std::move(protocol); }
  const std::string& Host() const { return host_; }
  // Stores host; a decimal port after the first ':' becomes Port(), else the protocol's default.
  void SetHost(std::string host);
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  const std::string& Method() const { return method_; }
  void SetMethod(std::string method) { method_ = std::move(method); }
  // The path as plain text, escaped only on the wire.
  const std::string& Uri() const { return uri_; }
  void SetUri(std::string uri) { uri_ = std::move(uri); }
  const std::string& ProxyUrl() const { return proxy_url_; }
  void SetProxyUrl(std::string url) { proxy_url_ = std::move(url); }
  // Whole-request limit in seconds; 0: none.
  int64_t Timeout() const { return timeout_; }
  void SetTimeout(int64_t seconds) { timeout_ = seconds; }

  const std::map<std::string, std::string>& Headers() const { return headers_; }
  std::map<std::string, std::string>& MutableHeaders() { return headers_; }
  void SetHeaders(std::map<std::string, std::string> headers) { headers_ = std::move(headers); }
  void SetHeader(const std::string& name, std::string value) { headers_[name] = std::move(value); }
  std::string Header(const std::string& name) const;
  const std::map<std::string, std::string>& Params() const { return params_; }
  void SetParams(std::map<std::string, std::string> params) { params_ = std::move(params); }
  void SetParam(const std::string& name, std::string value) { params_[name] = std::move(value); }
  std::string Param(const std::string& name) const;

  const std::shared_ptr<Stream>& Body() const { return body_; }
  void SetBody(std::shared_ptr<Stream> body) { body_ = std::move(body); }
  // > 0: that many bytes; < 0: streamed without a stated length; 0: no body.
  int64_t Length() const { return length_; }
  void SetLength(int64_t length) { length_ = length; }
  bool RedirectDisabled() const { return redirect_disabled_; }
  void SetRedirectDisabled(bool disabled) { redirect_disabled_ = disabled; }
  // Once requested, nothing more of the request goes out (platform::http::Request::stop).
  const std::stop_token& Stop() const { return stop_; }
  void SetStop(std::stop_token stop) { stop_ = std::move(stop); }

  // "https://h:8443" sets protocol and host; without "://" the protocol is http.
  void SetEndpoint(const std::string& endpoint);
  // protocol://host, or empty while no host is set.
  std::string Endpoint() const;
  // The query of the wire: parameters escaped, an empty value as the bare name.
  std::string QueryString() const;
  std::string GenerateUrl(bool addPort) const;
  // For diagnostics: method, URL and headers, with credentials masked.
  std::string String() const;

 private:
  std::string protocol_;
  std::string host_;
  int port_ = 0;
  std::string method_;
  std::string uri_;
  std::string proxy_url_;
  int64_t timeout_ = 0;
  std::map<std::string, std::string> headers_;
  std::map<std::string, std::string> params_;
  std::shared_ptr<Stream> body_;
  int64_t length_ = 0;
  bool redirect_disabled_ = false;
  std::stop_token stop_;
};

// What diagnostic texts show in place of keys, tokens and signatures.
inline constexpr const char* kMask = "******";

}  // namespace nuv::http
