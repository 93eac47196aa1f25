#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/rpc/connection.h"
#include "platform/rpc/deadline_list.h"

namespace platform::rpc {

// The server's open connections, and what is kept across them: the cap with the order in
// which connections not yet trusted make room, and the deadlines of handshakes and of
// requests being read. Thread-safe; the deadline fields of a connection belong to it.
class ConnectionTable {
 public:
  using Clock = DeadlineList::Clock;

  ConnectionTable(size_t cap, Clock::duration handshake_timeout, Clock::duration request_timeout);

  // Adds a connection whose handshake starts now. At the cap the oldest connection not yet
  // trusted leaves the table to make room and is returned, for the caller to close; when
  // every connection is trusted, `c` is not added and false is returned.
  [[nodiscard]] bool Add(const std::shared_ptr<Connection>& c, Clock::time_point now,
                         std::shared_ptr<Connection>& evicted);
  // Removes a connection and its deadlines; a connection no longer in the table is left alone.
  void Remove(Connection& c);
  std::shared_ptr<Connection> Find(uint64_t id) const;
  std::vector<std::shared_ptr<Connection>> All() const;
  size_t size() const { return size_.load(); }

  void HandshakeDone(Connection& c);
  // Times the request being read on `c` from now (anew when it was timed already), or stops
  // timing it.
  void TimeRequest(Connection& c, bool timed, Clock::time_point now);
  // The connections whose handshake or request is late; they stay until removed.
  std::vector<std::shared_ptr<Connection>> Late(Clock::time_point now) const;
  // The earliest deadline; max when there is none. Reads no lock.
  Clock::time_point NextDeadline() const;

 private:
  void NoteNextDeadline();  // with mu_ held

  const size_t cap_;
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections_;
  std::deque<uint64_t> untrusted_;  // in the order added; removed and trusted ones linger
  DeadlineList handshakes_;
  DeadlineList requests_;
  std::atomic<Clock::rep> next_deadline_;
  std::atomic<size_t> size_{0};
};

}  // namespace platform::rpc
