#include "platform/rpc/connection_loop.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/rpc/handshake.h"
#include "platform/sprintf.h"

namespace platform::rpc {
namespace {

constexpr uint64_t kListenerKey = UINT64_MAX;
constexpr uint64_t kWakeKey = UINT64_MAX - 1;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kDefaultMaxConnections = 1024;
// How long accepting pauses when the process is out of descriptors or memory.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr int kEventsPerWait = 256;

size_t ConnectionCap(size_t configured) {
  if (configured > 0) return configured;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kDefaultMaxConnections;
  // The other half serves the rest of the process: log files, slices, HTTP connections.
  return std::clamp<size_t>(files.rlim_cur / 2, 1, kDefaultMaxConnections);
}

// Room in a budget shared by all connections: a connection's own share, and the shared
// amount unless the connection holds none of it (so no connection waits for others).
bool WithinBudget(size_t own, size_t own_cap, size_t total, size_t total_cap) {
  return own < own_cap && (own == 0 || total < total_cap);
}

void Subtract(std::atomic<size_t>& counter, size_t n) { counter.fetch_sub(n, std::memory_order_relaxed); }

}  // namespace

ConnectionLoop::ConnectionLoop(std::string connect_path, const ServerLimits& limits, CallHandler on_call)
    : connect_path_(std::move(connect_path)),
      limits_([&] {
        ServerLimits l = limits;
        l.max_connections = ConnectionCap(limits.max_connections);
        return l;
      }()),
      request_limits_{limits.max_request_bytes, limits.max_request_bytes, kMaxNesting},
      on_call_(std::move(on_call)),
      handshakes_(limits.handshake_timeout),
      messages_(limits.message_timeout),
      chunk_(new char[kReadChunk]) {}

ConnectionLoop::~ConnectionLoop() { Stop(); }

Result<void> ConnectionLoop::Start(Socket listener) {
  listener_ = std::move(listener);
  epoll_ = Socket(::epoll_create1(EPOLL_CLOEXEC));
  wake_ = Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll_.valid() || !wake_.valid() || !SetNonBlocking(listener_.fd())) {
    return Fail(Sprintf("rpc: cannot set up the event loop: %s", std::strerror(errno)));
  }
  epoll_event wake{EPOLLIN, {.u64 = kWakeKey}};
  epoll_event listen{EPOLLIN, {.u64 = kListenerKey}};
  if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, wake_.fd(), &wake) != 0 ||
      ::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, listener_.fd(), &listen) != 0) {
    return Fail(Sprintf("rpc: cannot set up the event loop: %s", std::strerror(errno)));
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    return Fail(Sprintf("rpc: cannot start the event loop: %s", e.what()));
  }
  return {};
}

void ConnectionLoop::Stop() {
  stopping_.store(true);
  if (wake_.valid()) {
    const uint64_t one = 1;
    (void)!::write(wake_.fd(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

ServerStats ConnectionLoop::Stats() const {
  return ServerStats{connection_count_.load(), reply_bytes_.load(), call_bytes_.load()};
}

void ConnectionLoop::Run() {
  epoll_event events[kEventsPerWait];
  while (!stopping_.load()) {
    const int n = ::epoll_wait(epoll_.fd(), events, kEventsPerWait, WaitMillis(Clock::now()));
    const auto now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == kListenerKey) {
        Accept(now);
      } else if (key == kWakeKey) {
        TakePosts(now);
      } else if (auto found = connections_.find(key); found != connections_.end()) {
        // A copy: handling the event may close the connection and drop it from the table.
        const std::shared_ptr<Connection> c = found->second;
        OnEvent(c, events[i].events, now);
      }
    }
    ExpireDeadlines(now);
    if (listener_paused_until_ && *listener_paused_until_ <= now) SetListening(true);
  }
  while (!connections_.empty()) Close(connections_.begin()->second);
  listener_.Close();
}

int ConnectionLoop::WaitMillis(Clock::time_point now) const {
  std::optional<Clock::time_point> next = handshakes_.Next();
  for (const auto& other : {messages_.Next(), listener_paused_until_}) {
    if (other && (!next || *other < *next)) next = other;
  }
  if (!next) return -1;
  if (*next <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
}

void ConnectionLoop::SetListening(bool on) {
  epoll_event listen{on ? static_cast<uint32_t>(EPOLLIN) : 0u, {.u64 = kListenerKey}};
  ::epoll_ctl(epoll_.fd(), EPOLL_CTL_MOD, listener_.fd(), &listen);
  listener_paused_until_.reset();
}

void ConnectionLoop::Accept(Clock::time_point now) {
  for (;;) {
    int err = 0;
    auto accepted = TryAccept(listener_.fd(), err);
    if (!accepted) {
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        SetListening(false);
        listener_paused_until_ = now + kAcceptPause;
      }
      return;
    }
    if (!*accepted) return;
    if (connections_.size() >= limits_.max_connections && !EvictUntrusted()) continue;  // closes it
    SetStreamOptions((*accepted)->fd());
    const uint64_t id = next_id_++;
    auto c = std::make_shared<Connection>(std::move(**accepted), id, request_limits_, &reply_bytes_);
    c->watched = EPOLLIN | EPOLLRDHUP;
    epoll_event watch{c->watched, {.u64 = id}};
    if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, c->socket.fd(), &watch) != 0) continue;
    connections_.emplace(id, c);
    connection_count_.store(connections_.size());
    untrusted_.push_back(id);
    handshakes_.Arm(c->handshake_deadline, id, now);
  }
}

bool ConnectionLoop::EvictUntrusted() {
  while (!untrusted_.empty()) {
    const uint64_t id = untrusted_.front();
    untrusted_.pop_front();
    auto found = connections_.find(id);
    if (found == connections_.end() || found->second->trusted.load()) continue;
    Close(found->second);
    return true;
  }
  return false;
}

void ConnectionLoop::OnEvent(const std::shared_ptr<Connection>& c, uint32_t events, Clock::time_point now) {
  // Both directions gone: no reply can be delivered any more.
  if (events & (EPOLLHUP | EPOLLERR)) return Close(c);
  // The writer role of a connection whose socket was full rests with the loop.
  if ((events & EPOLLOUT) && c->replies.blocked()) {
    if (c->Flush() == SendQueue::Outcome::kFailed) return Close(c);
    Pump(c, now);
  }
  if ((events & (EPOLLIN | EPOLLRDHUP)) && c->reading && !c->closed) Read(c, now);
}

void ConnectionLoop::Read(const std::shared_ptr<Connection>& c, Clock::time_point now) {
  auto n = TryRecv(c->socket.fd(), chunk_.get(), kReadChunk);
  if (!n) return Close(c);
  if (!*n) return;
  if (**n == 0) {
    // After an orderly end the calls in flight still answer.
    c->peer_done = true;
    return Pump(c, now);
  }
  const std::string_view bytes(chunk_.get(), **n);
  if (c->handshaking) return ReadHead(c, bytes, now);
  c->input.Append(bytes);
  Pump(c, now);
}

void ConnectionLoop::ReadHead(const std::shared_ptr<Connection>& c, std::string_view bytes, Clock::time_point now) {
  // The blank line may straddle the previous read.
  const size_t from = c->head.size() >= 3 ? c->head.size() - 3 : 0;
  c->head.append(bytes);
  const size_t end = HeadEnd(std::string_view(c->head).substr(from));
  if (end == std::string_view::npos) {
    if (c->head.size() > kMaxHeadBytes) Close(c);
    return;
  }
  const ConnectAnswer answer = AnswerConnect(std::string_view(c->head).substr(0, from + end), connect_path_);
  if (c->replies.Push(answer.response) && c->Flush() == SendQueue::Outcome::kFailed) return Close(c);
  if (!answer.connected) return Close(c);  // the error answer is sent as far as the socket took it
  c->handshaking = false;
  handshakes_.Disarm(c->handshake_deadline);
  c->input.Append(std::string_view(c->head).substr(from + end));
  std::string().swap(c->head);
  Pump(c, now);
}

bool ConnectionLoop::Admits(const Connection& c) const {
  return c.calls.load() < limits_.max_calls_per_connection &&
         WithinBudget(c.call_bytes.load(), limits_.max_call_bytes_per_connection, call_bytes_.load(),
                      limits_.max_call_bytes) &&
         WithinBudget(c.replies.queued_bytes(), limits_.max_reply_bytes_per_connection, reply_bytes_.load(),
                      limits_.max_reply_bytes);
}

void ConnectionLoop::Pump(const std::shared_ptr<Connection>& c, Clock::time_point now) {
  if (c->closed) return;
  if (c->replies.closed()) return Close(c);  // a reply could not be written
  // Set before the budget is read, while call threads change the budget before they read
  // this: either the loop sees the room a call made, or that call posts the connection.
  c->revisit.store(true);
  bool full = false;
  while (!c->handshaking) {
    if (!Admits(*c)) {
      full = true;
      break;
    }
    auto next = c->input.Next();
    if (!next) return Close(c);  // the bytes break the framing or the limits
    if (!*next) break;
    messages_.Disarm(c->message_deadline);
    auto request = ParseRequest((*next)->handle.get());
    if (!request) return Close(c);
    const size_t bytes = (*next)->bytes;
    c->calls.fetch_add(1);
    c->call_bytes.fetch_add(bytes);
    call_bytes_.fetch_add(bytes);
    on_call_(Call{c, std::move((*next)->handle), std::move(*request), bytes});
  }
  if (c->peer_done && c->calls.load() == 0 && c->replies.queued_bytes() == 0) return Close(c);
  c->reading = !c->peer_done && !full;
  // A request that is not being read cannot be late.
  if (c->reading && c->input.mid_message()) {
    messages_.Arm(c->message_deadline, c->id, now);
  } else {
    messages_.Disarm(c->message_deadline);
  }
  // A connection being read is driven by its own events.
  if (c->reading) c->revisit.store(false);
  Watch(*c);
}

void ConnectionLoop::Watch(Connection& c) {
  const uint32_t wanted = (c.reading ? EPOLLIN | EPOLLRDHUP : 0u) | (c.replies.blocked() ? EPOLLOUT : 0u);
  if (wanted == c.watched) return;
  epoll_event watch{wanted, {.u64 = c.id}};
  ::epoll_ctl(epoll_.fd(), EPOLL_CTL_MOD, c.socket.fd(), &watch);
  c.watched = wanted;
}

void ConnectionLoop::Close(const std::shared_ptr<Connection>& c) {
  if (c->closed) return;
  c->closed = true;
  ::epoll_ctl(epoll_.fd(), EPOLL_CTL_DEL, c->socket.fd(), nullptr);
  handshakes_.Disarm(c->handshake_deadline);
  messages_.Disarm(c->message_deadline);
  c->replies.Close();
  ShutdownSocket(c->socket.fd());
  connections_.erase(c->id);
  connection_count_.store(connections_.size());
  // Closed and trusted connections linger in the eviction order until they reach its front.
  if (untrusted_.size() > 2 * connections_.size() + 64) {
    std::erase_if(untrusted_, [this](uint64_t id) {
      auto found = connections_.find(id);
      return found == connections_.end() || found->second->trusted.load();
    });
  }
}

void ConnectionLoop::ExpireDeadlines(Clock::time_point now) {
  for (DeadlineList* list : {&handshakes_, &messages_}) {
    while (auto id = list->Expired(now)) Close(connections_.at(*id));
  }
}

void ConnectionLoop::Reply(const Call& call, std::string reply, bool trusted) {
  Connection& c = *call.connection;
  if (trusted) c.trusted.store(true);
  bool post = false;
  if (c.replies.Push(std::move(reply))) {
    // A full socket leaves the rest to the loop; a failed write leaves the closing to it.
    post = c.Flush() != SendQueue::Outcome::kDrained;
  }
  // The reply is queued before the call stops counting, so the loop never sees a finished
  // connection with a reply still to come.
  Subtract(c.call_bytes, call.bytes);
  Subtract(call_bytes_, call.bytes);
  c.calls.fetch_sub(1);
  if (post || c.revisit.load()) Post(call.connection);
}

void ConnectionLoop::Post(const std::shared_ptr<Connection>& c) {
  if (c->posted.exchange(true)) return;
  {
    std::lock_guard lock(posts_mu_);
    posts_.push_back(c);
  }
  const uint64_t one = 1;
  (void)!::write(wake_.fd(), &one, sizeof one);
}

void ConnectionLoop::TakePosts(Clock::time_point now) {
  uint64_t count;
  (void)!::read(wake_.fd(), &count, sizeof count);
  std::vector<std::shared_ptr<Connection>> posted;
  {
    std::lock_guard lock(posts_mu_);
    posted.swap(posts_);
  }
  for (const auto& c : posted) {
    c->posted.store(false);
    Pump(c, now);
  }
}

}  // namespace platform::rpc
