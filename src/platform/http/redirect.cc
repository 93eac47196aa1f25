/*
 * Builds the request that follows a redirect answer. The Location is resolved against the sent
 * URL, then the method, body and credentials are adjusted. A request other than GET or HEAD
 * becomes a GET without a body unless the status is 307 or 308. A change of scheme, host or port
 * drops Authorization, Host and the sender's credential headers.
 */
#include "platform/http/redirect.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "platform/ascii.h"
#include "platform/http/headers.h"
#include "platform/http/url.h"

namespace platform::http {

namespace {

// What describes a body that a redirect turned into a GET does not carry.
constexpr std::string_view kBodyHeaders[] = {"Content-Type", "Content-Md5", "Content-Length"};
// What belongs to the host the request was first sent to.
constexpr std::string_view kHostHeaders[] = {"Authorization", "Host"};

void DropHeaders(Request& request, std::span<const std::string_view> names) {
  // Names are compared without regard to case, so 'authorization' is dropped just as
  // 'Authorization' is.
  std::erase_if(request.headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return EqualsIgnoreCase(h.first, n); });
  });
}

}  // namespace

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::optional<Request>> FollowRedirect(const Request& sent, int status, const std::string& location) {
  if (location.empty()) return std::optional<Request>();
  auto next_url = ResolveReference(sent.url, location);
  if (!next_url) return platform::Fail(next_url.error());
  auto from = ParseHttpUrl(sent.url);
  auto to = ParseHttpUrl(*next_url);
  if (!from) return platform::Fail(from.error());
  if (!to) return Fail("redirect to " + RedactUrl(*next_url) + ": " + to.error().Message());

  Request next = sent;
  next.url = *next_url;
  // A PUT answered by 303 goes on as a GET without a body, while a PUT answered by 307 stays a PUT
  // with its body.
  const bool keeps_method = status == 307 || status == 308;
  if (!keeps_method && sent.method != "GET" && sent.method != "HEAD") {
    next.method = "GET";
    next.body = nullptr;
    next.content_length = 0;
    DropHeaders(next, kBodyHeaders);
  }
  if (from->scheme != to->scheme || !EqualsIgnoreCase(from->host, to->host) || from->port != to->port) {
    DropHeaders(next, kHostHeaders);
    DropHeaders(next, sent.credential_headers);
  }
  return std::optional<Request>(std::move(next));
}

}  // namespace platform::http
