#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/rpc/connection.h"
#include "platform/rpc/deadline_list.h"

namespace platform::rpc {

// The server's open connections, and what is kept across them: the cap with the order in
// which connections make room for new ones, and the deadlines of handshakes and of
// requests being read. Thread-safe; the deadline fields of a connection belong to it.
//
// Who makes room at the cap: a peer may hold a connection without ever showing a token, so
// a new connection pushes out, in turn,
//   - the oldest connection still in its handshake: a worker sends its CONNECT head at
//     once, so it is never the oldest for long;
//   - the oldest stream not trusted whose grace is over: after its handshake a stream has
//     the handshake timeout again to be trusted (its worker shows the token with its first
//     call), and no churn of new connections can shorten that;
// and when there is none of these, the new connection is closed instead. A trusted stream
// is never pushed out.
class ConnectionTable {
 public:
  using Clock = DeadlineList::Clock;

  ConnectionTable(size_t cap, Clock::duration handshake_timeout, Clock::duration request_timeout);

  // Adds a connection whose handshake starts now. At the cap a connection leaves the table
  // to make room (see above) and is returned, for the caller to close; when none may, `c`
  // is not added and false is returned.
  [[nodiscard]] bool Add(const std::shared_ptr<Connection>& c, Clock::time_point now,
                         std::shared_ptr<Connection>& evicted);
  // Removes a connection and its deadlines; a connection no longer in the table is left alone.
  void Remove(Connection& c);
  std::shared_ptr<Connection> Find(uint64_t id) const;
  std::vector<std::shared_ptr<Connection>> All() const;
  size_t size() const { return size_.load(); }

  // The handshake is over: the stream's grace starts.
  void HandshakeDone(Connection& c, Clock::time_point now);
  // `c` is never pushed out from now on. False when it has left the table already (closed,
  // or pushed out), so that nothing sent on it can arrive.
  [[nodiscard]] bool Trust(Connection& c);
  // Times the request being read on `c` from now (anew when it was timed already), or stops
  // timing it.
  void TimeRequest(Connection& c, bool timed, Clock::time_point now);
  // The connections whose handshake or request is late; they stay until removed.
  std::vector<std::shared_ptr<Connection>> Late(Clock::time_point now) const;
  // The earliest deadline; max when there is none. Reads no lock.
  Clock::time_point NextDeadline() const;

 private:
  // With mu_ held.
  bool Holds(const Connection& c) const;
  std::shared_ptr<Connection> MakeRoom(Clock::time_point now);
  void Forget(Connection& c);
  void NoteNextDeadline();

  const size_t cap_;
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections_;
  DeadlineList handshakes_;  // connections in their handshake, oldest first
  DeadlineList graces_;      // streams not trusted, oldest first; expired: the grace is over
  DeadlineList requests_;
  std::atomic<Clock::rep> next_deadline_;
  std::atomic<size_t> size_{0};
};

}  // namespace platform::rpc
