#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <msgpack.hpp>

#include "platform/clock.h"
#include "platform/clock_wait.h"
#include "platform/error.h"
#include "platform/rpc/frame_reader.h"
#include "platform/rpc/record.h"
#include "platform/rpc/send_queue.h"
#include "platform/rpc/socket.h"

namespace platform::rpc {

// The text of every call on a connection that has broken, been closed or been given up.
inline constexpr std::string_view kConnectionShutDown = "connection is shut down";
// How the text of a call starts whose deadline passed; its connection goes on.
inline constexpr std::string_view kNoReplyPrefix = "rpc: no reply to ";

// Whether a call failed because its connection ended (kind kConnectionLost): the request may
// or may not have reached the peer, and only a new connection can carry it again.
bool ConnectionLost(const Error& error);
// Whether a call failed because its deadline passed (kind kNoReply): the request may have
// reached the peer, whose reply, should it still come, is dropped.
bool NoReply(const Error& error);

// What a caller does while its call is unanswered: it reads replies, or it waits for the
// caller reading to pass its reply on or to hand the reading over.
enum class CallerRole { kReading, kWaiting };

// What tests replace to hold a client's steps up, to see them, and to drive its deadlines.
struct ClientHooks {
  // Writes what the socket takes of `pieces`, as TrySend does (the default).
  std::function<Result<std::optional<size_t>>(int fd, const iovec* pieces, size_t count)> send;
  // A caller takes a role for its call to `method`; called with the client's lock held.
  std::function<void(std::string_view method, CallerRole role)> on_role;
  // Off: no thread ends overdue calls, the test calls ExpireOverdue instead.
  bool watch_deadlines = true;
  // How long a connection may stay silent, not one byte arriving, while a call on it waits
  // for its reply (or waited, until its deadline) before it is given up. Well above any
  // answer's delay: a peer slow to answer is still there, one that sends nothing is not.
  std::chrono::milliseconds give_up_after = std::chrono::seconds(60);
};

// The calling end of the RPC channel: one connection, many calls in flight on it, each
// reply matched to its call by message id. Safe to use from many threads. The calling
// threads do the connection's work themselves, so a call costs no hand-over between
// threads: each writes its own request (or queues it behind the caller writing), and one
// caller at a time reads replies (at most kMaxMessageBytes of each), passes on those of the
// others, and once its own reply is in hands the reading to a caller that waits for its
// own. A caller still writing is never handed the reading: it would see the hand-over only
// once its write ended, and the peer may be holding that write up until replies are read.
//
// A call may have a deadline; once it passes unanswered that call alone fails, and the
// others on the connection keep waiting for their replies, which may be on their way. The
// connection is given up only when nothing at all arrives on it for give_up_after while a
// call waits or waited for a reply: shutting the socket down then also frees a caller stuck
// writing to it.
class Client {
 public:
  using Clock = platform::MonotonicClock;

  // Connects to host:port and opens the RPC stream with CONNECT at `path`; connecting and
  // the handshake each wait at most `timeout` (of real time: the socket's own). The calls'
  // deadlines and the silence that gives the connection up are kept by `clock`, which
  // outlives the client.
  static Result<std::unique_ptr<Client>> Dial(const std::string& host, int port, std::string_view path,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                              ClientHooks hooks = {},
                                              const platform::Clock& clock = platform::SystemClock());
  ~Client();  // Close()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Calls `method` ("Service.Method") and waits for its reply, for at most `deadline` when
  // that is positive. Fails with the method's error text (kind kPeer); with "connection is
  // shut down" once the connection broke, was closed or given up (ConnectionLost); with a
  // text starting kNoReplyPrefix when the deadline passed (NoReply); or locally for a
  // request over kMaxRequestBytes. `reply` changes only on success.
  template <class Req, class Resp>
  Result<void> Call(std::string_view method, const Req& request, Resp& reply,
                                  std::chrono::milliseconds deadline = std::chrono::milliseconds(0)) {
    auto answer = RoundTrip(method, EncodeRecord(request), deadline);
    if (!answer) return Fail(answer.error());
    Resp decoded{};
    if (auto ok = DecodeRecord(answer->record, decoded); !ok) return ok;
    reply = std::move(decoded);
    return {};
  }

  // Ends the calls unanswered at their deadline by `now`, and gives the connection up when it
  // has been silent too long by then; true when it ended any call. The client's own thread
  // calls it unless the hooks turned it off.
  bool ExpireOverdue(Clock::time_point now);

  // Ends the connection: calls in flight and every later call fail.
  void Close();

 private:
  struct Answer {
    msgpack::object_handle message;  // owns the memory `record` refers to
    msgpack::object record;
  };

  struct Pending {
    std::condition_variable wake;
    std::optional<Result<Answer>> answer;
    std::string_view method;  // the caller's, alive while it waits
    std::chrono::milliseconds limit{0};
    Clock::time_point sent;
    Clock::time_point deadline = Clock::time_point::max();
    bool waiting = false;  // on `wake`, for its answer or the reading
  };

  Client(Socket socket, Socket wake, std::string_view already_read, ClientHooks hooks, const platform::Clock& clock);
  Result<Answer> RoundTrip(std::string_view method, std::string record, std::chrono::milliseconds deadline);
  void Send(std::string message);
  // With mu_ held, released while it waits for the socket: reads one reply and gives it to
  // its call, or fails every call when the stream ended or broke.
  void ReadReply(std::unique_lock<std::mutex>& lock, std::string_view method);
  void TakeRole(std::string_view method, CallerRole role) const;
  // With mu_ held: wakes a caller that waits, to take the reading over.
  void HandOverReading();
  bool ExpireLocked(Clock::time_point now);
  // When the connection is given up unless something arrives first; max when no call waits
  // for a reply.
  Clock::time_point GiveUpAtLocked() const;
  // Whether bytes wait on the socket that no caller has read yet: the connection is not
  // silent then.
  bool UnreadBytes() const;
  // Wakes the caller reading, to look at its call again.
  void WakeReader() const;
  void ShutDownLocked();
  void WatchDeadlines(std::stop_token stop);

  Socket socket_;
  Socket wake_;  // an eventfd the reading caller watches besides the socket
  const ClientHooks hooks_;
  const platform::Clock& clock_;
  SendQueue requests_;
  std::mutex mu_;
  std::condition_variable reader_done_;
  bool shut_down_ = false;
  bool reading_ = false;  // a caller is reading replies
  uint32_t next_id_ = 0;
  std::map<uint32_t, Pending> pending_;  // nodes stay put while others come and go
  // Calls that ended at their deadline, by id, with when they were sent: their replies may
  // still come, and until one does the connection counts as waiting. The oldest are
  // forgotten beyond kMaxAbandoned.
  std::map<uint32_t, Clock::time_point> abandoned_;
  FrameReader reader_;
  // When the deadline thread looks next; a call due before that wakes it.
  Clock::time_point watch_at_ = Clock::time_point::max();
  bool watch_woken_ = false;
  std::condition_variable_any watch_wake_;
  ClockWatch clock_watch_;  // wakes the deadline thread when a clock moved by hand moves
  std::jthread watch_;  // last: it starts once the rest is built, and ends first
};

}  // namespace platform::rpc
