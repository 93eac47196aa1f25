/*
 * Sends a Request over the transport and turns transport failures, answers outside 2xx and
 * oversized bodies into errors whose text has the configured secrets masked. Send builds the wire
 * request and checks the status. SendAndRead adds a bounded read of the body. ServiceError reads
 * up to 64 KiB of an error body and parses code, message and request id from it, falling back to
 * the request-id header.
 */
#include "sourcesdk/service_caller.h"

#include <utility>

#include "sourcesdk/answers.h"
#include "sourcesdk/string_body.h"

namespace sourcesdk {

ServiceCaller::ServiceCaller(std::shared_ptr<platform::http::Transport> transport,
                             std::string service, std::string request_id_header,
                             std::vector<std::string> secrets)
    : transport_(std::move(transport)),
      service_(std::move(service)),
      request_id_header_(std::move(request_id_header)),
      secrets_(std::move(secrets)) {
  // Empty secrets are dropped because Mask would find an empty string at every position and its
  // replace loop would never advance.
  std::erase_if(secrets_, [](const std::string& s) { return s.empty(); });
}

platform::Result<platform::http::Response> ServiceCaller::Send(const Request& request,
                                                               std::string_view what) const {
  platform::http::Request wire;
  wire.method = request.method;
  wire.url = request.Url();
  wire.headers = request.headers;
  // wire.body points at this local, so the local must stay alive through RoundTrip. An empty body
  // leaves wire.body unset, and no length is sent.
  StringBody body(request.body);
  if (!request.body.empty()) {
    wire.body = &body;
    wire.content_length = static_cast<int64_t>(request.body.size());
  }
  auto response = transport_->RoundTrip(wire);
  // The transport's error text may echo what it was given, so it is masked before it enters the
  // client error.
  if (!response) {
    return platform::Fail(platform::Error::Client(
        service_ + " " + std::string(what) + ": " + Mask(response.error().Message())));
  }
  // Only 200 to 299 counts as success; a 304 or a 404, for example, goes to ServiceError.
  if (response->status_code < 200 || response->status_code > 299) {
    return platform::Fail(ServiceError(*response, what));
  }
  return std::move(*response);
}

platform::Result<std::string> ServiceCaller::SendAndRead(const Request& request,
                                                         std::string_view what,
                                                         size_t max_bytes) const {
  auto response = Send(request, what);
  if (!response) return platform::Fail(std::move(response.error()));
  // An answer without a body stream reads as empty text.
  if (!response->body) return std::string();
  auto body = ReadAll(*response->body, max_bytes);
  if (!body) {
    return platform::Fail(service_ + " " + std::string(what) +
                          ": read answer: " + Mask(body.error().Message()));
  }
  return body;
}

platform::Error ServiceCaller::ServiceError(platform::http::Response& response,
                                            std::string_view what) const {
  std::string body;
  // A 304 answer is not read for an error body.
  if (response.body && response.status_code != 304) {
    // A truncated or unreadable error body still leaves the status to report.
    body = ReadAll(*response.body, 64 << 10).value_or("");
  }
  platform::ServiceErrorFields fields = ParseErrorAnswer(body);
  fields.code = Mask(std::move(fields.code));
  fields.message = Mask(std::move(fields.message));
  // When the body gave no request id, as with a HEAD answer that has no body, the header named by
  // request_id_header_ supplies it.
  if (fields.request_id.empty()) fields.request_id = response.headers.Get(request_id_header_);
  fields.status_code = response.status_code;
  // The text comes out as, e.g., "s3 get acl: status 403, code AccessDenied, request id R", and
  // parts that are empty are left out.
  std::string text = service_ + " " + std::string(what) + ": status " +
                     std::to_string(response.status_code);
  if (!fields.code.empty()) text += ", code " + fields.code;
  if (!fields.message.empty()) text += ", message " + fields.message;
  if (!fields.request_id.empty()) text += ", request id " + fields.request_id;
  return platform::Error::Service(std::move(fields), std::move(text));
}

std::string ServiceCaller::Mask(std::string text) const {
  for (const auto& secret : secrets_) {
    // The search resumes at the replaced spot, so every occurrence of each secret becomes "***".
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
      text.replace(pos, secret.size(), "***");
    }
  }
  return text;
}

platform::Result<std::string> ReadAll(platform::http::ByteStream& stream, size_t max_bytes) {
  std::string out;
  char buf[16384];
  while (true) {
    auto n = stream.Read(buf, sizeof buf);
    if (!n) return platform::Fail(std::move(n.error()));
    if (*n == 0) return out;
    // The check runs before appending, so a body of exactly max_bytes passes while one byte more
    // fails, e.g. 1 MiB + 1 with the default limit.
    if (out.size() + *n > max_bytes) return platform::Fail("answer larger than expected");
    out.append(buf, *n);
  }
}

}  // namespace sourcesdk
