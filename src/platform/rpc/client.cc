#include "platform/rpc/client.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/rpc/handshake.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message.h"
#include "platform/sprintf.h"

namespace platform::rpc {
namespace {

// How long the deadline thread sleeps when no call is due sooner. A call whose deadline is
// at least this long never needs to wake the thread, so the worker's calls cost it no
// wake-up, and an idle connection costs one every 10 s.
constexpr auto kIdleWatch = std::chrono::seconds(10);
// The most calls past their deadline whose replies the connection still counts on; a peer
// that never answers some calls yet answers others loses only that count.
constexpr size_t kMaxAbandoned = 1024;

ClientHooks WithDefaultSend(ClientHooks hooks) {
  if (!hooks.send) hooks.send = TrySend;
  return hooks;
}

Error ShutDownError() { return Error(Error::Kind::kConnectionLost, std::string(kConnectionShutDown)); }

}  // namespace

bool ConnectionLost(const Error& error) { return error.kind() == Error::Kind::kConnectionLost; }

bool NoReply(const Error& error) { return error.kind() == Error::Kind::kNoReply; }

Result<std::unique_ptr<Client>> Client::Dial(const std::string& host, int port, std::string_view path,
                                             std::chrono::milliseconds timeout, ClientHooks hooks,
                                             const platform::Clock& clock) {
  auto socket = DialTcp(host, port, timeout);
  if (!socket) return Fail(socket.error());
  SetStreamOptions(socket->fd());
  auto rest = ClientHandshake(socket->fd(), path);
  if (!rest) return Fail(rest.error());
  // The calls' own deadlines bound the waits from here on.
  SetIoTimeout(socket->fd(), std::chrono::milliseconds(0));
  Socket wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return Fail("rpc: make the reader's wake-up: eventfd failed");
  try {
    return std::unique_ptr<Client>(new Client(std::move(*socket), std::move(wake), *rest, std::move(hooks), clock));
  } catch (const std::system_error& e) {
    return Fail(std::string("rpc: start the deadline thread: ") + e.what());
  }
}

Client::Client(Socket socket, Socket wake, std::string_view already_read, ClientHooks hooks,
               const platform::Clock& clock)
    : socket_(std::move(socket)),
      wake_(std::move(wake)),
      hooks_(WithDefaultSend(std::move(hooks))),
      clock_(clock),
      reader_(socket_.fd(), already_read, kReplyLimits, clock),
      clock_watch_(clock, [this] {
        std::lock_guard lock(mu_);
        watch_wake_.notify_all();
      }) {
  if (hooks_.watch_deadlines) watch_ = std::jthread([this](std::stop_token stop) { WatchDeadlines(stop); });
}

Client::~Client() { Close(); }

void Client::Close() {
  std::unique_lock lock(mu_);
  // A caller reading the socket wakes up, fails every call and lets go of the reader.
  ShutdownSocket(socket_.fd());
  reader_done_.wait(lock, [this] { return !reading_; });
  ShutDownLocked();
}

Result<Client::Answer> Client::RoundTrip(std::string_view method, std::string record,
                                         std::chrono::milliseconds limit) {
  const Clock::time_point deadline = limit.count() > 0 ? clock_.MonotonicNow() + limit : Clock::time_point::max();
  uint32_t id;
  Pending* mine;
  {
    std::lock_guard lock(mu_);
    if (shut_down_) return Fail(ShutDownError());
    do {
      id = next_id_++;
    } while (pending_.contains(id));
    mine = &pending_[id];
    mine->method = method;
    mine->limit = limit;
    mine->sent = clock_.MonotonicNow();
    mine->deadline = deadline;
    // The first call to wait since the connection went quiet sets when it may be given up.
    if (watch_.joinable() && std::min(deadline, GiveUpAtLocked()) < watch_at_) {
      watch_woken_ = true;
      watch_wake_.notify_one();
    }
  }
  std::string message = EncodeRequest(id, method, record);
  if (message.size() > kMaxRequestBytes) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    return Fail(Sprintf("rpc: request exceeds %d bytes", kMaxRequestBytes));
  }
  Send(std::move(message));
  std::unique_lock lock(mu_);
  while (!mine->answer) {
    if (!reading_) {
      ReadReply(lock, method);
      continue;
    }
    mine->waiting = true;
    TakeRole(method, CallerRole::kWaiting);
    mine->wake.wait(lock);
    mine->waiting = false;
  }
  Result<Answer> answer = std::move(*mine->answer);
  pending_.erase(id);
  HandOverReading();
  return answer;
}

void Client::Send(std::string message) {
  if (!requests_.Push(std::move(message))) return;  // the caller writing sends it
  const int fd = socket_.fd();
  // A blocking socket never reports a full buffer. A failed write means the connection
  // broke: shut down, it ends the reading, which fails the calls.
  const auto outcome =
      requests_.Write([&](const iovec* pieces, size_t count) { return hooks_.send(fd, pieces, count); });
  if (outcome != SendQueue::Outcome::kDrained) ShutdownSocket(fd);
}

void Client::TakeRole(std::string_view method, CallerRole role) const {
  if (hooks_.on_role) hooks_.on_role(method, role);
}

void Client::ReadReply(std::unique_lock<std::mutex>& lock, std::string_view method) {
  reading_ = true;
  TakeRole(method, CallerRole::kReading);
  lock.unlock();
  auto message = reader_.NextUnlessWoken(wake_.fd());
  lock.lock();
  reading_ = false;
  reader_done_.notify_all();
  if (message && !*message) return;  // woken: the caller looks at its call again
  Result<Reply> reply = message ? ParseReply((*message)->get()) : Fail(message.error());
  if (!reply) return ShutDownLocked();
  abandoned_.erase(reply->id);
  auto call = pending_.find(reply->id);
  if (call == pending_.end() || call->second.answer) return;  // late, or an answer to no call of ours
  if (reply->error) {
    call->second.answer = Fail(Error(Error::Kind::kPeer, std::move(*reply->error)));
  } else {
    const msgpack::object record = *reply->record;
    call->second.answer = Answer{std::move(**message), record};
  }
  call->second.wake.notify_one();
}

void Client::HandOverReading() {
  if (reading_) return;
  for (auto& [id, call] : pending_) {
    if (call.waiting && !call.answer) {
      call.wake.notify_one();
      return;
    }
  }
  // Nobody waits: the next caller to look for its answer finds no reader and reads.
}

bool Client::ExpireOverdue(Clock::time_point now) {
  std::lock_guard lock(mu_);
  return ExpireLocked(now);
}

bool Client::ExpireLocked(Clock::time_point now) {
  if (shut_down_) return false;
  bool expired = false;
  for (auto& [id, call] : pending_) {
    if (call.answer || call.deadline > now) continue;
    const std::string text = Sprintf("%s%s within %d ms", kNoReplyPrefix, call.method, call.limit.count());
    call.answer = Fail(Error(Error::Kind::kNoReply, text));
    call.wake.notify_one();
    abandoned_.emplace(id, call.sent);
    if (abandoned_.size() > kMaxAbandoned) abandoned_.erase(abandoned_.begin());
    expired = true;
  }
  // The caller reading may be the one whose call ended.
  if (expired && reading_) WakeReader();
  if (now >= GiveUpAtLocked() && !UnreadBytes()) {
    ShutDownLocked();
    return true;
  }
  return expired;
}

Client::Clock::time_point Client::GiveUpAtLocked() const {
  Clock::time_point oldest = Clock::time_point::max();
  for (const auto& [id, call] : pending_) {
    if (!call.answer) oldest = std::min(oldest, call.sent);
  }
  for (const auto& [id, sent] : abandoned_) oldest = std::min(oldest, sent);
  if (oldest == Clock::time_point::max()) return oldest;
  return std::max(oldest, reader_.last_arrival()) + hooks_.give_up_after;
}

bool Client::UnreadBytes() const {
  pollfd readable{.fd = socket_.fd(), .events = POLLIN, .revents = 0};
  return ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN) != 0;
}

void Client::WakeReader() const { (void)::eventfd_write(wake_.fd(), 1); }

void Client::WatchDeadlines(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested() && !shut_down_) {
    const Clock::time_point now = clock_.MonotonicNow();
    ExpireLocked(now);
    if (shut_down_) return;
    Clock::time_point next = std::min(now + kIdleWatch, GiveUpAtLocked());
    for (const auto& [id, call] : pending_) {
      if (!call.answer && call.deadline < next) next = call.deadline;
    }
    // Bytes that wait unread push the look at the silence on; a caller reads them soon.
    if (next <= now) next = now + std::chrono::milliseconds(100);
    watch_at_ = next;
    watch_woken_ = false;
    WaitUntil(clock_, watch_wake_, lock, stop, next, [this] { return watch_woken_ || shut_down_; });
  }
}

void Client::ShutDownLocked() {
  ShutdownSocket(socket_.fd());
  requests_.Close();
  shut_down_ = true;
  for (auto& [id, call] : pending_) {
    if (!call.answer) call.answer = Fail(ShutDownError());
    call.wake.notify_one();
  }
  watch_wake_.notify_all();
}

}  // namespace platform::rpc
