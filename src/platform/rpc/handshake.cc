#include "platform/rpc/handshake.h"

#include "platform/rpc/socket.h"
#include "platform/sprintf.h"

namespace platform::rpc {
namespace {

constexpr size_t kMaxHeadBytes = 8192;
constexpr std::string_view kConnectedStatus = "HTTP/1.0 200 Connected to Task RPC";

struct Head {
  std::string first_line;
  std::string rest;  // bytes after the blank line that ends the head
};

// Reads up to the blank line that ends an HTTP head.
Result<Head> ReadHead(int fd) {
  std::string data;
  char buffer[1024];
  for (;;) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      Head head;
      head.first_line = data.substr(0, data.find("\r\n"));
      head.rest = data.substr(end + 4);
      return head;
    }
    if (data.size() > kMaxHeadBytes) return Fail("rpc: HTTP head too long");
    auto n = RecvSome(fd, buffer, sizeof buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("rpc: connection closed during the HTTP handshake");
    data.append(buffer, *n);
  }
}

Result<void> SendHttpError(int fd, std::string_view status, std::string_view body) {
  return SendAll(fd, Sprintf("HTTP/1.0 %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                             status, body.size(), body));
}

}  // namespace

Result<std::string> ClientHandshake(int fd, std::string_view path) {
  if (auto sent = SendAll(fd, Sprintf("CONNECT %s HTTP/1.0\r\n\r\n", path)); !sent) return Fail(sent.error());
  auto head = ReadHead(fd);
  if (!head) return Fail(head.error());
  // Only the status code binds; the reason text is informative.
  const std::string& line = head->first_line;
  const bool ok = line.starts_with("HTTP/1.") && line.size() >= 12 && line.compare(8, 4, " 200") == 0 &&
                  (line.size() == 12 || line[12] == ' ');
  if (!ok)
    return Fail(Sprintf("rpc: unexpected HTTP response: %q", line));
  return std::move(head->rest);
}

Result<std::string> ServerHandshake(int fd, std::string_view path) {
  auto head = ReadHead(fd);
  if (!head) return Fail(head.error());
  const std::string& line = head->first_line;
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || !std::string_view(line).substr(sp2 + 1).starts_with("HTTP/1.")) {
    (void)SendHttpError(fd, "400 Bad Request", "400 Bad Request\n");
    return Fail(Sprintf("rpc: malformed HTTP request line %q", line));
  }
  const std::string_view method = std::string_view(line).substr(0, sp1);
  const std::string_view target = std::string_view(line).substr(sp1 + 1, sp2 - sp1 - 1);
  if (target != path) {
    (void)SendHttpError(fd, "404 Not Found", "404 page not found\n");
    return Fail(Sprintf("rpc: no RPC service at %q", target));
  }
  if (method != "CONNECT") {
    (void)SendHttpError(fd, "405 Method Not Allowed", "405 must CONNECT\n");
    return Fail(Sprintf("rpc: method %q instead of CONNECT", method));
  }
  if (auto sent = SendAll(fd, Sprintf("%s\r\n\r\n", kConnectedStatus)); !sent) return Fail(sent.error());
  return std::move(head->rest);
}

}  // namespace platform::rpc
