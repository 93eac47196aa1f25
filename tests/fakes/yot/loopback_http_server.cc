#include "tests/fakes/yot/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string_view>

namespace fakes {
namespace {

// kIoTimeoutMs bounds each wait for a socket to become readable or writable; kStopCheckMs is the
// poll slice between checks of stopping_ on an idle connection; kIdleLimit ends a keep-alive
// connection that sends nothing new for 120 seconds.
constexpr int kIoTimeoutMs = 30000;
constexpr int kStopCheckMs = 20;
constexpr auto kIdleLimit = std::chrono::seconds(120);

// Set by process_and_close_socket only while one request is processed, and reset afterwards, so
// outside a request the helpers find -1 or null and do nothing.
thread_local socket_t t_current_socket = -1;
thread_local const std::string* t_current_head = nullptr;
class PlainSocketStream;
thread_local PlainSocketStream* t_current_stream = nullptr;

// True when poll reports any event on the socket, an error or hang-up included, before the
// timeout; a timeout or poll failure gives false.
bool PollFor(socket_t sock, short events, int timeout_ms) {
  pollfd pfd{sock, events, 0};
  return ::poll(&pfd, 1, timeout_ms) > 0;
}

// For a family other than IPv4 or IPv6, ip becomes empty and port is left as it was.
void AddressOf(sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// A blocking socket stream with bounded waits and a read buffer; writes never raise
// SIGPIPE. It keeps the bytes of each request's head as they came, since the library hands
// handlers header values percent-decoded.
class PlainSocketStream : public httplib::Stream {
 public:
  explicit PlainSocketStream(socket_t sock) : sock_(sock) {}

  void BeginRequest() {
    head_.clear();
    capturing_ = true;
  }
  const std::string& Head() const { return head_; }

  // Unread buffered bytes count as readable without a poll.
  bool is_readable() const override {
    return buffered_ < filled_ || PollFor(sock_, POLLIN, kIoTimeoutMs);
  }
  bool is_writable() const override { return PollFor(sock_, POLLOUT, kIoTimeoutMs); }
  // The 64 KiB buffer is refilled only once drained; a receive of 0 (peer closed) or -1 is
  // returned unchanged.
  ssize_t read(char* ptr, size_t size) override {
    if (buffered_ == filled_) {
      const ssize_t got = RecvWaiting(buffer_.get(), kBufferBytes);
      if (got <= 0) return got;
      buffered_ = 0;
      filled_ = static_cast<size_t>(got);
    }
    const size_t n = std::min(size, filled_ - buffered_);
    std::memcpy(ptr, buffer_.get() + buffered_, n);
    buffered_ += n;
    if (capturing_) {
      head_.append(ptr, n);
      const auto end = head_.find("\r\n\r\n");
      if (end != std::string::npos) {
        // Bytes that followed the blank line in the same read are body, so they are trimmed from
        // head_ (though still returned to the caller).
        head_.resize(end + 4);
        capturing_ = false;
      }
    }
    return static_cast<ssize_t>(n);
  }
  // The next `n` bytes, what is buffered first and the rest received straight into `dst`.
  size_t ReadInto(char* dst, size_t n, const std::function<void(const char*, size_t)>& arrived) {
    size_t done = std::min(n, filled_ - buffered_);
    std::memcpy(dst, buffer_.get() + buffered_, done);
    buffered_ += done;
    if (done > 0) arrived(dst, done);
    while (done < n) {
      const ssize_t got = RecvWaiting(dst + done, std::min(n - done, kDirectPieceBytes));
      if (got <= 0) break;
      arrived(dst + done, static_cast<size_t>(got));
      done += static_cast<size_t>(got);
    }
    return done;
  }
  // A full send buffer is the only case that waits: up to kIoTimeoutMs for room, then one blocking
  // send. A short count may be returned, and MSG_NOSIGNAL turns a closed peer into EPIPE instead
  // of SIGPIPE.
  ssize_t write(const char* ptr, size_t size) override {
    const ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return sent;
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      AddressOf(addr, ip, port);
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      AddressOf(addr, ip, port);
    }
  }
  socket_t socket() const override { return sock_; }

 private:
  static constexpr size_t kBufferBytes = 65536;
  // Small enough that a piece is still in the cache when its digest is taken.
  static constexpr size_t kDirectPieceBytes = 256 * 1024;

  // A body streams in faster than a poll per read: wait only when nothing is there.
  ssize_t RecvWaiting(char* dst, size_t n) const {
    for (;;) {
      const ssize_t got = ::recv(sock_, dst, n, MSG_DONTWAIT);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return got;
      if (!PollFor(sock_, POLLIN, kIoTimeoutMs)) return -1;
    }
  }

  socket_t sock_;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferBytes);
  size_t buffered_ = 0;
  size_t filled_ = 0;
  bool capturing_ = false;
  std::string head_;
};

// The expectation token is case-insensitive, but the library answers "100 Continue" only to
// the lower-case form; clients that send "100-Continue" would otherwise wait out their own
// timeout before sending each body.
void AskedToContinueInLibraryForm(httplib::Request& req) {
  const auto expect = req.headers.find("Expect");
  if (expect == req.headers.end()) return;
  constexpr std::string_view kToken = "100-continue";
  const std::string& value = expect->second;
  // The length must match first; each character of the value is lowered and compared with the
  // token, so "100-Continue" is rewritten to "100-continue". Only the first Expect header is
  // checked.
  if (value.size() == kToken.size() &&
      std::equal(value.begin(), value.end(), kToken.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
    expect->second = kToken;
  }
}

// One thread per connection, so that any number of keep-alive clients can be served at once;
// finished threads are joined as new ones start.
class ThreadPerConnectionQueue : public httplib::TaskQueue {
 public:
  // Finished workers are joined before a new one is added, so the list stays near the number of
  // live connections.
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    ReapFinishedLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([fn = std::move(fn), done] {
                                fn();
                                done->store(true);
                              }),
                              done});
  }
  // The list is taken out under the lock and joined without it, so a connection thread that is
  // ending never waits on mu_.
  void shutdown() override {
    std::list<Worker> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapFinishedLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mu_;
  std::list<Worker> workers_;
};

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
  // The library builds its task queue through this factory, so every connection gets a thread of
  // its own.
  new_task_queue = [] { return new ThreadPerConnectionQueue(); };
}

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

// Port 0 asks for a free port. Returns the bound port, or -1 if binding fails or the listener
// exits before the accept loop runs.
int LoopbackHttpServer::Start(int port) {
  stopping_ = false;
  int bound = port;
  if (port == 0) {
    bound = bind_to_any_port("127.0.0.1");
  } else if (!bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound <= 0) return -1;
  listener_done_ = false;
  listener_ = std::thread([this] {
    listen_after_bind();
    listener_done_ = true;
  });
  // stop() only takes effect once the accept loop runs; until then it would be lost.
  while (!is_running() && !listener_done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return listener_done_ ? -1 : bound;
}

// stopping_ is set under sleep_mu_ so that a SleepUnlessStopped caller cannot test the predicate
// and then miss the notification; idle connections see the flag within kStopCheckMs.
void LoopbackHttpServer::Stop() {
  {
    std::lock_guard lock(sleep_mu_);
    stopping_ = true;
  }
  sleep_cv_.notify_all();
  stop();
  if (listener_.joinable()) listener_.join();
}

// Only shuts the socket down: the descriptor stays owned by process_and_close_socket, which closes
// it, while the peer sees the connection cut and further reads and writes fail.
void LoopbackHttpServer::CutCurrentConnection() {
  if (t_current_socket >= 0) ::shutdown(t_current_socket, SHUT_RDWR);
}

size_t LoopbackHttpServer::ReadCurrentBody(char* dst, size_t n,
                                           const std::function<void(const char*, size_t)>& arrived) {
  return t_current_stream ? t_current_stream->ReadInto(dst, n, arrived) : 0;
}

// Header names keep their case as sent; lines without a colon are skipped and values lose
// surrounding spaces and tabs, so "X-A:  b c \r\n" gives ("X-A", "b c").
httplib::Headers LoopbackHttpServer::CurrentRawHeaders() {
  httplib::Headers headers;
  if (!t_current_head) return headers;
  std::string_view head = *t_current_head;
  head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));  // the request line
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.emplace(std::string(line.substr(0, colon)), std::string(value));
  }
  return headers;
}

// Returns early as soon as Stop is called, so a delay in a handler does not hold up shutdown.
void LoopbackHttpServer::SleepUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(sleep_mu_);
  sleep_cv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

// False once stopping_ is set or after kIdleLimit without incoming bytes, which ends the
// connection.
bool LoopbackHttpServer::WaitForNextRequest(socket_t sock) const {
  const auto deadline = std::chrono::steady_clock::now() + kIdleLimit;
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    if (PollFor(sock, POLLIN, kStopCheckMs)) return true;
  }
  return false;
}

bool LoopbackHttpServer::process_and_close_socket(socket_t sock) {
  // Answers go out as head and body in separate writes; without this each would wait for
  // the peer's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  PlainSocketStream stream(sock);
  bool keep_alive = true;
  while (keep_alive && WaitForNextRequest(sock)) {
    bool connection_closed = false;
    // Capture restarts before the library reads anything, so the head starts at the request line.
    stream.BeginRequest();
    t_current_socket = sock;
    t_current_head = &stream.Head();
    t_current_stream = &stream;
    // Runs before the handler: clearing the parsed ranges stops the library from cutting an answer
    // to a Range header itself.
    const bool ok = process_request(stream, /*close_connection=*/false, connection_closed, [](httplib::Request& req) {
      req.ranges.clear();
      AskedToContinueInLibraryForm(req);
    });
    t_current_socket = -1;
    t_current_head = nullptr;
    t_current_stream = nullptr;
    // A failed request or one after which the library chose to close ends the loop.
    keep_alive = ok && !connection_closed;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace fakes
