#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_wait.h"
#include "platform/error.h"
#include "platform/rpc/connection.h"
#include "platform/rpc/connection_table.h"
#include "platform/rpc/message.h"
#include "platform/rpc/server_limits.h"
#include "platform/rpc/server_log.h"
#include "platform/rpc/socket.h"

namespace platform::rpc {

// The server's connections and calls on a fixed set of threads that share one epoll set.
// A thread woken for a connection owns it while it reads: it answers the CONNECT head,
// cuts the requests the connection's budget admits, lets go of the connection so others
// can read on, and runs the first request itself; further requests of the same read go to
// the other threads. So a call costs one wake-up, calls from all connections run at once,
// and a flood of calls waits in the kernel instead of starting threads. The threads also
// accept, enforce the deadlines and the connection cap, and finish writes that a full
// socket held up.
class ConnectionLoop {
 public:
  struct Call {
    std::shared_ptr<Connection> connection;
    msgpack::object_handle message;
    Request request;  // points into `message`
    size_t bytes = 0;  // what the call holds until its reply is queued, `message` decoded included
  };
  // Runs one call and hands its encoded reply to Reply.
  using CallHandler = std::function<void(Call)>;

  ConnectionLoop(std::string connect_path, const ServerLimits& limits, const platform::Clock& clock,
                 CallHandler on_call, ServerLog log = {});
  ~ConnectionLoop();  // Stop()
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Takes over the listener and starts `threads` threads.
  Result<void> Start(Socket listener, size_t threads);
  // Closes the listener and every connection, and returns once the threads have ended,
  // the calls they ran included. Calls not yet started are dropped.
  void Stop();

  // From the thread running `call`: its connection has shown `standing` (see
  // ConnectionTable::Trust); false when the connection has ended.
  [[nodiscard]] bool Trust(const Call& call, Standing standing);
  // Once per call, from the thread that ran it: queues the call's reply and writes it if
  // the socket takes it. `undelivered` runs when the reply is not written in full, and
  // instead of queueing it when the caller has ended its side of the stream.
  void Reply(const Call& call, std::string reply, SendQueue::Undelivered undelivered);

  ServerStats Stats() const;

 private:
  using Clock = ConnectionTable::Clock;

  void Serve();
  void Accept(Clock::time_point now);
  // Handles what woke a connection (events, or 0 when a call moved its budget) while owning
  // it; the calls it cut are run after it lets go.
  void Visit(const std::shared_ptr<Connection>& c, uint32_t events, bool run_first_here);
  void Work(const std::shared_ptr<Connection>& c, uint32_t events, std::vector<Call>& calls);
  enum class Chunk { kClosed, kLast, kMore };
  // One read of the socket: kMore when it filled the buffer, so more may be waiting.
  Chunk ReadChunk(const std::shared_ptr<Connection>& c);
  void ReadHead(Connection& c, std::string_view bytes);
  void Cut(const std::shared_ptr<Connection>& c, std::vector<Call>& calls);
  bool Admits(const Connection& c) const;
  void Close(const std::shared_ptr<Connection>& c);
  // From any thread: the connection ends as soon as its owner sees it.
  void RequestClose(const std::shared_ptr<Connection>& c);
  void ExpireDeadlines(Clock::time_point now);
  int WaitMillis(Clock::time_point now) const;
  void Submit(std::vector<Call>::iterator begin, std::vector<Call>::iterator end);
  void RunQueued();
  // Watch the listener, or the call queue, for its next event. When epoll refuses, the watch
  // is tried again after a pause, as accepting is when the process runs out of descriptors;
  // a run of refusals is logged once, and so is the end of it.
  void ArmListener();
  void ArmQueue();
  [[nodiscard]] bool Rearm(int fd, uint64_t key, uint32_t events, std::atomic<bool>& failing, const char* what);

  const std::string connect_path_;
  const ServerLimits limits_;
  const platform::Clock& clock_;
  const MessageLimits request_limits_;
  const CallHandler on_call_;
  const ServerLog log_;

  Socket listener_;
  Socket epoll_;
  Socket stop_;   // an eventfd, readable once stopping
  Socket queue_;  // an eventfd counting the calls queued for any thread
  Socket moved_;  // an eventfd, written when a clock that real time does not move moves
  std::optional<ClockWatch> clock_watch_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> next_id_{0};

  ConnectionTable table_;
  // Until when accepting pauses, in clock ticks; max while it does not.
  std::atomic<Clock::rep> accept_paused_until_;
  // Until when the call queue goes unwatched after epoll refused to watch it; max while watched.
  std::atomic<Clock::rep> queue_paused_until_;
  // Whether the last try to watch each failed.
  std::atomic<bool> listener_unwatched_{false};
  std::atomic<bool> queue_unwatched_{false};

  std::mutex queue_mu_;
  std::deque<Call> queued_;

  std::atomic<size_t> reply_bytes_{0};
  std::atomic<size_t> call_bytes_{0};
};

}  // namespace platform::rpc
