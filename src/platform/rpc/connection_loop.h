#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include <deque>
#include <optional>

#include "platform/error.h"
#include "platform/rpc/connection.h"
#include "platform/rpc/deadline_list.h"
#include "platform/rpc/message.h"
#include "platform/rpc/server_limits.h"
#include "platform/rpc/socket.h"

namespace platform::rpc {

// The server's connections on one epoll loop thread: it accepts, answers the CONNECT
// handshake, reads requests while a connection's budget allows, enforces the deadlines and
// the connection cap, and finishes writes that a full socket held up. Calls and their
// replies are the caller's: each request goes to `on_call`, and whoever runs it hands the
// encoded reply back through Reply.
class ConnectionLoop {
 public:
  struct Call {
    std::shared_ptr<Connection> connection;
    msgpack::object_handle message;
    Request request;  // points into `message`
    size_t bytes = 0;
  };
  using CallHandler = std::function<void(Call)>;

  ConnectionLoop(std::string connect_path, const ServerLimits& limits, CallHandler on_call);
  ~ConnectionLoop();  // Stop()
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Takes over the listener and starts the loop thread.
  [[nodiscard]] Result<void> Start(Socket listener);
  // Closes the listener and every connection and ends the loop thread.
  void Stop();

  // From any thread, once per call: queues the call's reply and writes it if the socket
  // takes it. `trusted`: the call showed the connection may stay at the connection cap.
  void Reply(const Call& call, std::string reply, bool trusted);

  ServerStats Stats() const;

 private:
  using Clock = DeadlineList::Clock;

  void Run();
  void Accept(Clock::time_point now);
  bool EvictUntrusted();
  void OnEvent(const std::shared_ptr<Connection>& c, uint32_t events, Clock::time_point now);
  void Read(const std::shared_ptr<Connection>& c, Clock::time_point now);
  void ReadHead(const std::shared_ptr<Connection>& c, std::string_view bytes, Clock::time_point now);
  // Hands on the buffered requests the budget admits, then settles what to watch: reading,
  // the request deadline, a blocked write, and the end of a connection the peer finished.
  void Pump(const std::shared_ptr<Connection>& c, Clock::time_point now);
  bool Admits(const Connection& c) const;
  void Watch(Connection& c);
  void Close(const std::shared_ptr<Connection>& c);
  void ExpireDeadlines(Clock::time_point now);
  int WaitMillis(Clock::time_point now) const;
  void Post(const std::shared_ptr<Connection>& c);
  void TakePosts(Clock::time_point now);
  void SetListening(bool on);

  const std::string connect_path_;
  const ServerLimits limits_;
  const MessageLimits request_limits_;
  const CallHandler on_call_;

  Socket listener_;
  Socket epoll_;
  Socket wake_;  // an eventfd
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  // loop
  std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections_;
  std::deque<uint64_t> untrusted_;  // in the order accepted; closed and trusted ones linger
  uint64_t next_id_ = 0;
  DeadlineList handshakes_;
  DeadlineList messages_;
  std::optional<Clock::time_point> listener_paused_until_;
  std::unique_ptr<char[]> chunk_;

  // shared
  std::mutex posts_mu_;
  std::vector<std::shared_ptr<Connection>> posts_;
  std::atomic<size_t> connection_count_{0};
  std::atomic<size_t> reply_bytes_{0};
  std::atomic<size_t> call_bytes_{0};
};

}  // namespace platform::rpc
