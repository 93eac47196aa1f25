#include "bench/delaying_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <queue>
#include <thread>
#include <unordered_map>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPieceBytes = 64 * 1024;
// Held in one direction before the proxy stops reading, as a receive window would: a few
// megabytes, far more than one object of a megabyte needs within one delay.
constexpr size_t kHeldLimit = size_t{8} << 20;
constexpr size_t kSparePieces = 256;
constexpr int kEventsPerWait = 256;
constexpr uint64_t kListenerTag = uint64_t{1} << 63;
constexpr uint64_t kWakeTag = uint64_t{1} << 62;

// A piece of a stream as it arrived; without bytes, the end of the stream.
struct Piece {
  Clock::time_point due;
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  size_t sent = 0;
};

// One direction of a connection: read from `from`, held, written to `to`.
struct Flow {
  int from = -1;
  int to = -1;
  std::deque<Piece> held;
  size_t held_bytes = 0;
  Clock::time_point not_before;  // the first bytes go after the handshake
  bool read_end = false;         // the end of `from` is held
  bool write_blocked = false;    // `to` takes more once it is writable again
  bool done = false;             // the end has been passed on

  bool Reading() const { return !read_end && held_bytes < kHeldLimit; }
};

struct Connection {
  int client = -1;
  int server = -1;
  bool connected = false;  // to the target
  Flow up;                 // client to server
  Flow down;               // server to client
  // As registered with epoll; 0: not registered, so that a socket with nothing to wait for
  // does not report its hang-up over and over.
  uint32_t client_events = 0;
  uint32_t server_events = 0;
};

// A piece of a flow falls due.
struct Due {
  Clock::time_point when;
  uint64_t connection;
  bool up;
  bool operator>(const Due& other) const { return when > other.when; }
};

void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void NoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A non-blocking listener on a free port of 127.0.0.1.
int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t length = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    Die("delaying proxy: listen");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool Retry() { return errno == EINTR; }
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

// One event loop over connections of its own; every worker accepts from every listener.
class DelayingProxy::Worker {
 public:
  Worker(const std::vector<int>& listeners, const std::vector<int>& targets, std::chrono::microseconds delay)
      : targets_(targets), delay_(delay), epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    if (epoll_ < 0 || wake_ < 0) Die("delaying proxy: epoll");
    listeners_ = listeners;
    for (size_t i = 0; i < listeners_.size(); ++i) {
      epoll_event event{EPOLLIN | EPOLLEXCLUSIVE, {.u64 = kListenerTag | i}};
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listeners_[i], &event) != 0) Die("delaying proxy: epoll_ctl");
    }
    epoll_event wake{EPOLLIN, {.u64 = kWakeTag}};
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wake) != 0) Die("delaying proxy: epoll_ctl");
    thread_ = std::thread([this] { Run(); });
  }

  ~Worker() {
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) != sizeof one) Die("delaying proxy: wake");
    thread_.join();
    for (auto& [id, c] : connections_) {
      ::close(c.client);
      ::close(c.server);
    }
    ::close(epoll_);
    ::close(wake_);
  }

  double CpuSeconds() {
    clockid_t clock;
    timespec spent{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &spent) != 0) return 0;
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
  }

 private:
  void Run() {
    epoll_event events[kEventsPerWait];
    for (bool stopping = false; !stopping;) {
      timespec wait{};
      if (!dues_.empty()) {
        const auto left = std::max(Clock::duration::zero(), dues_.top().when - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        wait = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      }
      const int n = ::epoll_pwait2(epoll_, events, kEventsPerWait, dues_.empty() ? nullptr : &wait, nullptr);
      if (n < 0 && !Retry()) Die("delaying proxy: epoll_pwait2");
      for (int i = 0; i < n; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) {
          stopping = true;
        } else if (tag & kListenerTag) {
          Accept(tag & ~kListenerTag);
        } else {
          OnEvent(tag >> 1, (tag & 1) != 0, events[i].events);
        }
      }
      for (const auto now = Clock::now(); !dues_.empty() && dues_.top().when <= now;) {
        const Due due = dues_.top();
        dues_.pop();
        const auto it = connections_.find(due.connection);
        if (it == connections_.end()) continue;
        Connection& c = it->second;
        Settle(due.connection, c, Flush(c, due.up ? c.up : c.down));
      }
    }
  }

  void Accept(size_t listener) {
    const int client = ::accept4(listeners_[listener], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;  // another worker took it
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in target = Loopback(targets_[listener]);
    const int connected = server < 0 ? -1 : ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (server < 0 || (connected != 0 && errno != EINPROGRESS)) {
      ::close(client);
      if (server >= 0) ::close(server);
      return;
    }
    NoDelay(client);
    NoDelay(server);
    const uint64_t id = next_id_++;
    Connection& c = connections_[id];
    c.client = client;
    c.server = server;
    c.connected = connected == 0;
    const auto now = Clock::now();
    c.up.from = client;
    c.up.to = server;
    // The client's connect returned at once; on a real link its first bytes would leave only
    // after the handshake's round trip.
    c.up.not_before = now + 2 * delay_;
    c.down.from = server;
    c.down.to = client;
    c.down.not_before = now;
    Settle(id, c, true);
  }

  void OnEvent(uint64_t id, bool client_side, uint32_t events) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;  // closed earlier in the same wait
    Connection& c = it->second;
    const bool trouble = (events & (EPOLLERR | EPOLLHUP)) != 0;
    bool ok = true;
    if (!client_side && !c.connected && (trouble || (events & EPOLLOUT))) {
      int error = 0;
      socklen_t length = sizeof error;
      ok = ::getsockopt(c.server, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      c.connected = ok;
    }
    Flow& inbound = client_side ? c.up : c.down;
    Flow& outbound = client_side ? c.down : c.up;
    if (ok && (trouble || (events & EPOLLIN)) && inbound.Reading()) ok = Read(id, c, inbound);
    if (ok && (trouble || (events & EPOLLOUT))) ok = Flush(c, outbound);
    Settle(id, c, ok);
  }

  // Holds what `from` has now, each piece due `delay` after it came.
  bool Read(uint64_t id, Connection& c, Flow& flow) {
    while (flow.Reading()) {
      std::unique_ptr<char[]> bytes = TakeBuffer();
      const ssize_t n = ::recv(flow.from, bytes.get(), kPieceBytes, 0);
      if (n < 0) {
        GiveBack(std::move(bytes));
        if (Retry()) continue;
        return WouldBlock();
      }
      Piece piece{std::max(Clock::now(), flow.not_before) + delay_, nullptr, static_cast<size_t>(n)};
      if (n > 0) {
        piece.bytes = std::move(bytes);
      } else {
        GiveBack(std::move(bytes));
        flow.read_end = true;
      }
      flow.held_bytes += piece.size;
      dues_.push(Due{piece.due, id, &flow == &c.up});
      flow.held.push_back(std::move(piece));
      if (static_cast<size_t>(n) < kPieceBytes) break;  // drained: the next read would wait
    }
    return true;
  }

  // Sends the pieces that are due, as far as `to` takes them.
  bool Flush(Connection& c, Flow& flow) {
    if (&flow == &c.up && !c.connected) return true;
    const auto now = Clock::now();
    while (!flow.held.empty() && flow.held.front().due <= now) {
      Piece& piece = flow.held.front();
      if (!piece.bytes) {
        ::shutdown(flow.to, SHUT_WR);
        flow.held.pop_front();
        flow.done = true;
        break;
      }
      const ssize_t n = ::send(flow.to, piece.bytes.get() + piece.sent, piece.size - piece.sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (Retry()) continue;
        if (!WouldBlock()) return false;
        flow.write_blocked = true;
        return true;
      }
      piece.sent += static_cast<size_t>(n);
      if (piece.sent < piece.size) {
        flow.write_blocked = true;
        return true;
      }
      flow.held_bytes -= piece.size;
      GiveBack(std::move(piece.bytes));
      flow.held.pop_front();
    }
    flow.write_blocked = false;
    return true;
  }

  // Closes the connection when it failed or both of its directions ended, else waits for
  // what it needs next.
  void Settle(uint64_t id, Connection& c, bool ok) {
    if (!ok || (c.up.done && c.down.done)) {
      ::close(c.client);
      ::close(c.server);
      for (Flow* flow : {&c.up, &c.down}) {
        for (Piece& piece : flow->held) {
          if (piece.bytes) GiveBack(std::move(piece.bytes));
        }
      }
      connections_.erase(id);
      return;
    }
    const auto events = [](bool in, bool out) { return (in ? uint32_t{EPOLLIN} : 0) | (out ? uint32_t{EPOLLOUT} : 0); };
    Register(c.client, id << 1 | 1, c.client_events, events(c.up.Reading(), c.down.write_blocked));
    Register(c.server, id << 1, c.server_events, events(c.down.Reading(), c.up.write_blocked || !c.connected));
  }

  void Register(int fd, uint64_t tag, uint32_t& registered, uint32_t wanted) {
    if (wanted == registered) return;
    epoll_event event{wanted, {.u64 = tag}};
    const int op = registered == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_, op, fd, &event) != 0) Die("delaying proxy: epoll_ctl");
    registered = wanted;
  }

  std::unique_ptr<char[]> TakeBuffer() {
    if (spare_.empty()) return std::make_unique_for_overwrite<char[]>(kPieceBytes);
    std::unique_ptr<char[]> bytes = std::move(spare_.back());
    spare_.pop_back();
    return bytes;
  }

  void GiveBack(std::unique_ptr<char[]> bytes) {
    if (spare_.size() < kSparePieces) spare_.push_back(std::move(bytes));
  }

  std::vector<int> listeners_;
  const std::vector<int> targets_;
  const std::chrono::microseconds delay_;
  const int epoll_;
  const int wake_;
  std::unordered_map<uint64_t, Connection> connections_;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> dues_;
  std::vector<std::unique_ptr<char[]>> spare_;
  uint64_t next_id_ = 1;
  std::thread thread_;
};

DelayingProxy::DelayingProxy(const std::vector<int>& target_ports, std::chrono::microseconds delay, int threads) {
  for (size_t i = 0; i < target_ports.size(); ++i) {
    ports_.push_back(0);
    listeners_.push_back(ListenOnLoopback(ports_.back()));
  }
  for (int i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>(listeners_, target_ports, delay));
}

DelayingProxy::~DelayingProxy() {
  workers_.clear();
  for (const int fd : listeners_) ::close(fd);
}

double DelayingProxy::CpuSeconds() const {
  double total = 0;
  for (const auto& worker : workers_) total += worker->CpuSeconds();
  return total;
}

}  // namespace bench
