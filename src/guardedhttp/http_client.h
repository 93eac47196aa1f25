#pragma once

#include <chrono>
#include <string>

#include "platform/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/transport.h"

namespace guardedhttp {

// The operations of an HTTP client; Get builds its request and goes through Do.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;

  virtual platform::Result<platform::http::Response> Do(const platform::http::Request& request) = 0;
  platform::Result<platform::http::Response> Get(const std::string& url);
};

// What a client applies to each request it sends.
struct ClientSettings {
  // Not owned. None: the guarded client makes a transport of its own.
  platform::http::Transport* transport = nullptr;
  bool follow_redirects = true;
  // Bounds each whole exchange; 0 means none.
  std::chrono::milliseconds timeout{0};
};

// A client over a transport, with its own redirect switch and time limit.
class PlainClient : public HTTPClient {
 public:
  // `settings.transport` must be set.
  explicit PlainClient(ClientSettings settings) : settings_(settings) {}

  platform::Result<platform::http::Response> Do(const platform::http::Request& request) override;
  const ClientSettings& settings() const { return settings_; }

 private:
  ClientSettings settings_;
};

}  // namespace guardedhttp
