#include "platform/rpc/connection_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/errno_error.h"
#include "platform/rpc/handshake.h"
#include "platform/sprintf.h"

namespace platform::rpc {
namespace {

constexpr uint64_t kListenerKey = UINT64_MAX;
constexpr uint64_t kStopKey = UINT64_MAX - 1;
constexpr uint64_t kQueueKey = UINT64_MAX - 2;
constexpr uint64_t kClockKey = UINT64_MAX - 3;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kAcceptsPerTurn = 64;
constexpr size_t kDefaultMaxConnections = 1024;
// How long accepting pauses when the process is out of descriptors or memory.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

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

void Subtract(std::atomic<size_t>& counter, size_t n) { counter.fetch_sub(n); }

void Signal(int eventfd, uint64_t count) { (void)!::write(eventfd, &count, sizeof count); }

using Clock = MonotonicClock;

// A pause that is not running, in clock ticks.
constexpr Clock::rep kNoPause = Clock::time_point::max().time_since_epoch().count();

Clock::time_point TimeOf(Clock::rep ticks) { return Clock::time_point(Clock::duration(ticks)); }

// Whether a pause has ended, taking it for the one caller that ends it.
bool EndPause(std::atomic<Clock::rep>& paused_until, Clock::time_point now) {
  Clock::rep paused = paused_until.load();
  return TimeOf(paused) <= now && paused_until.compare_exchange_strong(paused, kNoPause);
}

}  // namespace

ConnectionLoop::ConnectionLoop(std::string connect_path, const ServerLimits& limits, const platform::Clock& clock,
                               CallHandler on_call, ServerLog log)
    : connect_path_(std::move(connect_path)),
      limits_(limits),
      clock_(clock),
      request_limits_{limits.max_request_bytes, kMaxRequestValues, kMaxNesting},
      on_call_(std::move(on_call)),
      log_(std::move(log)),
      table_(ConnectionCap(limits.max_connections), limits),
      accept_paused_until_(kNoPause),
      queue_paused_until_(kNoPause) {}

ConnectionLoop::~ConnectionLoop() { Stop(); }

Result<void> ConnectionLoop::Start(Socket listener, size_t threads) {
  listener_ = std::move(listener);
  epoll_ = Socket(::epoll_create1(EPOLL_CLOEXEC));
  stop_ = Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  queue_ = Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
  moved_ = Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto failed = [] { return Fail(ErrnoError("rpc: cannot set up the serving threads", errno)); };
  if (!epoll_.valid() || !stop_.valid() || !queue_.valid() || !moved_.valid() || !SetNonBlocking(listener_.fd())) {
    return failed();
  }
  // Stopping wakes every thread; a connection, a new one, a queued call or a move of the clock
  // wakes one.
  epoll_event stop{EPOLLIN, {.u64 = kStopKey}};
  epoll_event queue{EPOLLIN | EPOLLONESHOT, {.u64 = kQueueKey}};
  epoll_event listen{EPOLLIN | EPOLLONESHOT, {.u64 = kListenerKey}};
  epoll_event moved{EPOLLIN | EPOLLET, {.u64 = kClockKey}};
  if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, stop_.fd(), &stop) != 0 ||
      ::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, queue_.fd(), &queue) != 0 ||
      ::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, listener_.fd(), &listen) != 0 ||
      ::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, moved_.fd(), &moved) != 0) {
    return failed();
  }
  clock_watch_.emplace(clock_, [fd = moved_.fd()] { Signal(fd, 1); });
  try {
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) threads_.emplace_back([this] { Serve(); });
  } catch (const std::system_error& e) {
    Stop();
    return Fail(Sprintf("rpc: cannot start the serving threads: %s", e.what()));
  }
  return {};
}

void ConnectionLoop::Stop() {
  if (stopping_.exchange(true)) return;
  // Callers of calls still running see the end at once.
  for (const auto& c : table_.All()) ShutdownSocket(c->socket.fd());
  if (stop_.valid()) Signal(stop_.fd(), 1);
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  for (const auto& c : table_.All()) Close(c);
  {
    std::lock_guard lock(queue_mu_);
    queued_.clear();
  }
  listener_.Close();
}

ServerStats ConnectionLoop::Stats() const {
  return ServerStats{table_.size(), reply_bytes_.load(), call_bytes_.load()};
}

bool ConnectionLoop::Rearm(int fd, uint64_t key, uint32_t events, std::atomic<bool>& failing, const char* what) {
  epoll_event watch{events | EPOLLONESHOT, {.u64 = key}};
  if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_MOD, fd, &watch) == 0) {
    if (failing.load(std::memory_order_relaxed) && failing.exchange(false) && log_) {
      log_(Sprintf("rpc: watching %s again", what));
    }
    return true;
  }
  const int err = errno;
  if (!failing.exchange(true) && log_) {
    log_(Sprintf("rpc: cannot watch %s: %s; trying again every %d ms", what, ErrnoText(err), kAcceptPause.count()));
  }
  return false;
}

void ConnectionLoop::ArmListener() {
  if (!Rearm(listener_.fd(), kListenerKey, EPOLLIN, listener_unwatched_, "the listener")) {
    accept_paused_until_.store((clock_.MonotonicNow() + kAcceptPause).time_since_epoch().count());
  }
}

void ConnectionLoop::ArmQueue() {
  if (!Rearm(queue_.fd(), kQueueKey, EPOLLIN, queue_unwatched_, "the call queue")) {
    queue_paused_until_.store((clock_.MonotonicNow() + kAcceptPause).time_since_epoch().count());
  }
}

void ConnectionLoop::Serve() {
  while (!stopping_.load()) {
    epoll_event event{};
    const int n = ::epoll_wait(epoll_.fd(), &event, 1, WaitMillis(clock_.MonotonicNow()));
    const auto now = clock_.MonotonicNow();
    if (n == 1 && !stopping_.load()) {
      const uint64_t key = event.data.u64;
      if (key == kListenerKey) {
        Accept(now);
      } else if (key == kQueueKey) {
        RunQueued();
      } else if (key == kClockKey) {
        uint64_t moves = 0;
        (void)!::read(moved_.fd(), &moves, sizeof moves);  // the deadlines are looked at below
      } else if (key != kStopKey) {
        if (auto c = table_.Find(key)) Visit(c, event.events, /*run_first_here=*/true);
      }
    }
    ExpireDeadlines(now);
  }
}

int ConnectionLoop::WaitMillis(Clock::time_point now) const {
  const auto next = std::min({table_.NextDeadline(), TimeOf(accept_paused_until_.load()),
                               TimeOf(queue_paused_until_.load())});
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  // A clock that real time does not move wakes a thread when it moves instead.
  if (!clock_.SteadyTimeOf(next)) return -1;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void ConnectionLoop::Accept(Clock::time_point now) {
  for (size_t i = 0; i < kAcceptsPerTurn; ++i) {
    int err = 0;
    auto accepted = TryAccept(listener_.fd(), err);
    if (!accepted) {
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        accept_paused_until_.store((now + kAcceptPause).time_since_epoch().count());
        return;  // the listener stays disarmed until the pause is over
      }
      break;
    }
    if (!*accepted) break;
    SetStreamOptions((*accepted)->fd());
    auto c = std::make_shared<Connection>(std::move(**accepted), next_id_.fetch_add(1), request_limits_, &reply_bytes_);
    std::shared_ptr<Connection> evicted;
    // Read anew for each: a turn's accepts can span a wait for the processor, and a
    // connection's ages are those of its own arrival, not those of the turn's first.
    const bool added = table_.Add(c, clock_.MonotonicNow(), evicted);
    if (evicted) RequestClose(evicted);
    if (!added) continue;  // no connection may make room: the new one is closed
    // Edge-triggered: every arrival of bytes or of room to write wakes one thread, and a
    // connection needs no re-arming after each visit.
    epoll_event watch{kReadEvents | EPOLLOUT | EPOLLET, {.u64 = c->id}};
    if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, c->socket.fd(), &watch) != 0) Close(c);
  }
  ArmListener();
}

void ConnectionLoop::Visit(const std::shared_ptr<Connection>& c, uint32_t events, bool run_first_here) {
  if (!c->TryOwn(events)) return;
  std::vector<Call> calls;
  for (;;) {
    Work(c, events, calls);
    const auto missed = c->Release();
    if (!missed) break;
    events = *missed;
  }
  if (calls.empty()) return;
  if (!run_first_here) return Submit(calls.begin(), calls.end());
  Submit(calls.begin() + 1, calls.end());
  on_call_(std::move(calls.front()));
}

void ConnectionLoop::Work(const std::shared_ptr<Connection>& c, uint32_t events, std::vector<Call>& calls) {
  if (c->closed) return;
  // Both directions gone: no reply can be delivered any more.
  if (c->close_requested.load() || (events & (EPOLLHUP | EPOLLERR))) return Close(c);
  // A write that a full socket held up rests with whoever the room to write wakes.
  if ((events & EPOLLOUT) && c->replies.Writable() && c->Flush() == SendQueue::Outcome::kFailed) return Close(c);
  if (c->replies.closed()) return Close(c);  // a reply could not be written
  // An edge comes only with new bytes: read until the socket is empty or a read comes back
  // short, cutting requests as they come so the budget can stop the reading, and read on
  // when the budget lets a paused connection go on.
  bool read = events & kReadEvents;
  // The peer's end of its stream comes as an edge once: it counts once the bytes before it
  // are read.
  if (events & EPOLLRDHUP) c->peer_sent_all = true;
  for (;;) {
    std::optional<Chunk> got;
    if (read && c->reading && (got = ReadChunk(c)) == Chunk::kClosed) return;
    if (got == Chunk::kLast && c->peer_sent_all) c->peer_done.store(true);
    const bool was_reading = c->reading;
    Cut(c, calls);
    if (c->closed || !c->reading) return;
    if (got == Chunk::kMore) continue;
    if (read && was_reading) return;
    read = true;
  }
}

ConnectionLoop::Chunk ConnectionLoop::ReadChunk(const std::shared_ptr<Connection>& c) {
  char chunk[kReadChunk];
  auto n = TryRecv(c->socket.fd(), chunk, sizeof chunk);
  if (!n) {
    Close(c);
    return Chunk::kClosed;
  }
  if (!*n) return Chunk::kLast;
  if (**n == 0) {
    // After an orderly end the calls in flight still answer.
    c->peer_done.store(true);
    return Chunk::kLast;
  }
  const std::string_view bytes(chunk, **n);
  if (c->handshaking) {
    ReadHead(*c, bytes);
    if (c->replies.closed()) {
      Close(c);
      return Chunk::kClosed;
    }
  } else {
    c->input.Append(bytes);
  }
  return bytes.size() < sizeof chunk ? Chunk::kLast : Chunk::kMore;
}

void ConnectionLoop::ReadHead(Connection& c, std::string_view bytes) {
  // The blank line may straddle the previous read.
  const size_t from = c.head.size() >= 3 ? c.head.size() - 3 : 0;
  const bool first_bytes = c.head.empty();
  c.head.append(bytes);
  const size_t end = HeadEnd(std::string_view(c.head).substr(from));
  if (end == std::string_view::npos ? c.head.size() > kMaxHeadBytes : from + end > kMaxHeadBytes) {
    return c.replies.Close();
  }
  if (end == std::string_view::npos) {
    if (first_bytes) table_.HeadBegun(c, clock_.MonotonicNow());
    return;
  }
  const ConnectAnswer answer = AnswerConnect(std::string_view(c.head).substr(0, from + end), connect_path_);
  // Done before its peer can see the answer, so a connection that its worker holds as open
  // is never pushed out as one still in its handshake.
  if (answer.connected) table_.HandshakeDone(c, clock_.MonotonicNow());
  if (c.replies.Push(answer.response)) (void)c.Flush();
  // The error answer is sent as far as the socket takes it, then the connection ends.
  if (!answer.connected) return c.replies.Close();
  c.handshaking = false;
  c.input.Append(std::string_view(c.head).substr(from + end));
  std::string().swap(c.head);
}

bool ConnectionLoop::Admits(const Connection& c) const {
  return c.calls.load() < limits_.max_calls_per_connection &&
         WithinBudget(c.call_bytes.load(), limits_.max_call_bytes_per_connection, call_bytes_.load(),
                      limits_.max_call_bytes) &&
         WithinBudget(c.replies.queued_bytes(), limits_.max_reply_bytes_per_connection, reply_bytes_.load(),
                      limits_.max_reply_bytes);
}

void ConnectionLoop::Cut(const std::shared_ptr<Connection>& c, std::vector<Call>& calls) {
  if (c->closed) return;
  // Set before the budget is read, while a call changes the budget before it reads this:
  // either the owner sees the room a call made, or that call has the connection visited.
  c->waiting.store(true);
  bool full = false;
  bool cut_any = false;
  while (!c->handshaking) {
    if (!Admits(*c)) {
      full = true;
      break;
    }
    auto next = c->input.Next();
    if (!next) return Close(c);  // the bytes break the framing or the limits
    if (!*next) break;
    auto request = ParseRequest((*next)->handle.get());
    if (!request) return Close(c);
    // The budgets count what a call holds, which for many small values is far more than
    // their wire bytes.
    const size_t bytes = (*next)->decoded_bytes + sizeof(Call);
    cut_any = true;
    c->calls.fetch_add(1);
    c->call_bytes.fetch_add(bytes);
    call_bytes_.fetch_add(bytes);
    calls.push_back(Call{c, std::move((*next)->handle), std::move(*request), bytes});
  }
  const bool peer_done = c->peer_done.load();
  if (peer_done && c->calls.load() == 0 && c->replies.queued_bytes() == 0) return Close(c);
  c->reading = !peer_done && !full;
  // A request is timed from its first byte while the connection is read; one that began in
  // the read that ended the one before gets its own time.
  const bool timed = c->reading && c->input.mid_message();
  if (timed != c->request_timed || (timed && cut_any)) {
    c->request_timed = timed;
    table_.TimeRequest(*c, timed, clock_.MonotonicNow());
  }
  // A connection being read is driven by its own events.
  if (c->reading) c->waiting.store(false);
}

void ConnectionLoop::Close(const std::shared_ptr<Connection>& c) {
  if (c->closed) return;
  c->closed = true;
  ::epoll_ctl(epoll_.fd(), EPOLL_CTL_DEL, c->socket.fd(), nullptr);
  c->replies.Close();
  ShutdownSocket(c->socket.fd());
  table_.Remove(*c);
}

void ConnectionLoop::RequestClose(const std::shared_ptr<Connection>& c) {
  if (c->close_requested.exchange(true)) return;
  ShutdownSocket(c->socket.fd());
  table_.Remove(*c);  // it no longer counts against the cap
  Visit(c, 0, /*run_first_here=*/false);
}

void ConnectionLoop::ExpireDeadlines(Clock::time_point now) {
  if (WaitMillis(now) != 0) return;
  for (const auto& c : table_.Late(now)) RequestClose(c);
  if (EndPause(accept_paused_until_, now)) ArmListener();
  if (EndPause(queue_paused_until_, now)) ArmQueue();
}

void ConnectionLoop::Submit(std::vector<Call>::iterator begin, std::vector<Call>::iterator end) {
  if (begin == end) return;
  const auto count = static_cast<uint64_t>(end - begin);
  {
    std::lock_guard lock(queue_mu_);
    for (auto it = begin; it != end; ++it) queued_.push_back(std::move(*it));
  }
  Signal(queue_.fd(), count);
}

void ConnectionLoop::RunQueued() {
  uint64_t one = 0;
  const bool taken = ::read(queue_.fd(), &one, sizeof one) == sizeof one;
  // Re-armed at once, so that another thread takes the next call.
  ArmQueue();
  if (!taken) return;
  std::optional<Call> call;
  {
    std::lock_guard lock(queue_mu_);
    if (queued_.empty()) return;
    call.emplace(std::move(queued_.front()));
    queued_.pop_front();
  }
  on_call_(std::move(*call));
}

bool ConnectionLoop::Trust(const Call& call, Standing standing) {
  return table_.Trust(*call.connection, standing, clock_.MonotonicNow());
}

void ConnectionLoop::Reply(const Call& call, std::string reply, SendQueue::Undelivered undelivered) {
  Connection& c = *call.connection;
  // A caller that ended its stream has given up waiting: it keeps the stream open while a
  // call of its waits, and ends it only once it gives the connection up or exits. Its socket
  // would still take the reply, so the work the reply was to hand over is taken back
  // instead. The socket itself is asked, as the caller's end may have come while this
  // process was held up and nobody has read the connection since.
  if (undelivered && PeerEnded(c.socket.fd())) {
    undelivered();
  } else if (c.replies.Push(std::move(reply), std::move(undelivered))) {
    // A full socket signals when it has room again; a failed write closes the queue.
    (void)c.Flush();
  }
  // The reply is queued before the call stops counting, so no owner sees a finished
  // connection with a reply still to come.
  Subtract(c.call_bytes, call.bytes);
  Subtract(call_bytes_, call.bytes);
  c.calls.fetch_sub(1);
  if (c.replies.closed() || c.waiting.load()) Visit(call.connection, 0, /*run_first_here=*/false);
}

}  // namespace platform::rpc
