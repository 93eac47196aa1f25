#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/rpc/call_context.h"
#include "platform/rpc/connection.h"
#include "platform/rpc/deadline_list.h"
#include "platform/rpc/server_limits.h"

namespace platform::rpc {

// The server's open connections, and what is kept across them: the cap with the order in
// which connections make room for new ones, and the deadlines of handshakes and of
// requests being read. Thread-safe; the deadline fields of a connection belong to it.
//
// Who makes room at the cap: a peer may hold a connection without ever showing a token,
// and a peer with the token may hold connections it no longer uses, so a new connection
// pushes out, in turn,
//   - the connection in its handshake that has sent part of its head, oldest first: a
//     worker sends its head whole;
//   - the oldest connection that has sent nothing since its accept a first-call grace ago;
//   - the oldest stream that has made no trusted call since its handshake a grace ago: a
//     worker may wait longer than that before its first call, but a silent connection
//     shows less of being a worker's;
//   - the trusted stream idle longest, once it has made no trusted call for the idle
//     timeout, among those that hold no work;
//   - the oldest connection that has sent nothing yet, however young: it may be a worker's
//     whose head is still on its way, so it goes after every other that has not called;
//   - the trusted stream idle longest among those that hold work, once idle as long;
// and when there is none of these, the new connection is closed instead. So a stream in its
// grace, and a trusted one that keeps calling, is never pushed out.
class ConnectionTable {
 public:
  using Clock = DeadlineList::Clock;

  // Takes the handshake, request, first-call and idle times of `limits`.
  ConnectionTable(size_t cap, const ServerLimits& limits);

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

  // The first bytes of the head of `c` arrived, not the whole head.
  void HeadBegun(Connection& c, Clock::time_point now);
  // The handshake is over.
  void HandshakeDone(Connection& c, Clock::time_point now);
  // A call on `c` showed `standing` now; a connection that held work keeps doing so. False
  // when it has left the table already (closed, or pushed out), so that nothing sent on it
  // can arrive.
  [[nodiscard]] bool Trust(Connection& c, Standing standing, Clock::time_point now);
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
  std::optional<DeadlineList::Entry> NextToMakeRoom(Clock::time_point now) const;
  std::shared_ptr<Connection> MakeRoom(Clock::time_point now);
  DeadlineList& ListOf(Stage stage);
  // Moves `c` to the back of the list of `stage`, armed from `now`.
  void Place(Connection& c, Stage stage, Clock::time_point now);
  void Forget(Connection& c);
  void NoteNextDeadline();

  const size_t cap_;
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections_;
  DeadlineList handshakes_;  // connections in their handshake, oldest first; expired: late
  // One list per stage, in the order that connections make room within it; expired: the
  // grace of the stage is over, or, for the trusted, idle for long.
  DeadlineList unread_;      // from the accept
  DeadlineList part_heads_;  // from the head's first bytes
  DeadlineList streams_;     // from the handshake's end
  DeadlineList callers_;     // from the latest trusted call
  DeadlineList holders_;     // likewise
  DeadlineList requests_;
  std::atomic<Clock::rep> next_deadline_;
  std::atomic<size_t> size_{0};
};

}  // namespace platform::rpc
