/*
 * Get sends a bare GET through the virtual Do. PlainClient's Do applies its settings to a copy of
 * the request.
 */
#include "guardedhttp/http_client.h"

namespace guardedhttp {

platform::Result<platform::http::Response> HTTPClient::Get(const std::string& url) {
  platform::http::Request request;
  request.url = url;
  return Do(request);
}

platform::Result<platform::http::Response> PlainClient::Do(const platform::http::Request& request) {
  platform::http::Request sent = request;
  sent.follow_redirects = settings_.follow_redirects;
  // With a zero timeout, the request's own timeout is left as it came.
  if (settings_.timeout.count() > 0) sent.timeout = settings_.timeout;
  return settings_.transport->RoundTrip(sent);
}

}  // namespace guardedhttp
