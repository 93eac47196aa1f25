/*
 * Implements both sides of the HTTP CONNECT exchange. The client sends the request, then reads the
 * answer head up to its blank line and keeps the bytes that follow it as the start of the stream.
 * The server checks a request head and picks its answer.
 */
#include "platform/rpc/handshake.h"

#include "platform/rpc/socket.h"
#include "platform/sprintf.h"

namespace platform::rpc {
namespace {

constexpr std::string_view kConnectedStatus = "HTTP/1.0 200 Connected to Task RPC";

std::string HttpError(std::string_view status, std::string_view body) {
  return Sprintf("HTTP/1.0 %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                 status, body.size(), body);
}

std::string_view FirstLine(std::string_view head) { return head.substr(0, head.find("\r\n")); }

}  // namespace

size_t HeadEnd(std::string_view bytes) {
  const size_t blank = bytes.find("\r\n\r\n");
  return blank == std::string_view::npos ? blank : blank + 4;
}

Result<std::string> ClientHandshake(int fd, std::string_view path) {
  if (auto sent = SendAll(fd, Sprintf("CONNECT %s HTTP/1.0\r\n\r\n", path)); !sent) return Fail(sent.error());
  std::string data;
  char buffer[1024];
  size_t end;
  while ((end = HeadEnd(data)) == std::string::npos) {
    // Checked before each read, so data may grow to kMaxHeadBytes plus one buffer before this
    // fails.
    if (data.size() > kMaxHeadBytes) return Fail("rpc: HTTP head too long");
    auto n = RecvSome(fd, buffer, sizeof buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("rpc: connection closed during the HTTP handshake");
    data.append(buffer, *n);
  }
  // Only the status code binds; the reason text is informative.
  const std::string_view line = FirstLine(data);
  // Example: "HTTP/1.0 200 Connected" passes, because bytes 8 to 11 are " 200" and byte 12 is a
  // space. "HTTP/1.0 2001" fails, because byte 12 is not a space.
  const bool ok = line.starts_with("HTTP/1.") && line.size() >= 12 && line.substr(8, 4) == " 200" &&
                  (line.size() == 12 || line[12] == ' ');
  if (!ok) return Fail(Sprintf("rpc: unexpected HTTP response: %q", line.substr(0, 200)));
  return data.substr(end);
}

ConnectAnswer AnswerConnect(std::string_view head, std::string_view path) {
  const std::string_view line = FirstLine(head);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // The checks run in a fixed order: a malformed request line gets 400, a wrong path 404, a wrong
  // method 405. For example, "GET /rpc HTTP/1.1" at the right path gets 405.
  if (sp2 == std::string_view::npos || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
    return {HttpError("400 Bad Request", "400 Bad Request\n"), false};
  }
  if (line.substr(sp1 + 1, sp2 - sp1 - 1) != path) return {HttpError("404 Not Found", "404 page not found\n"), false};
  if (line.substr(0, sp1) != "CONNECT") return {HttpError("405 Method Not Allowed", "405 must CONNECT\n"), false};
  return {Sprintf("%s\r\n\r\n", kConnectedStatus), true};
}

}  // namespace platform::rpc
