#include "platform/rpc/connection_table.h"

#include <algorithm>

namespace platform::rpc {

ConnectionTable::ConnectionTable(size_t cap, Clock::duration handshake_timeout, Clock::duration request_timeout)
    : cap_(cap),
      handshakes_(handshake_timeout),
      requests_(request_timeout),
      next_deadline_(Clock::time_point::max().time_since_epoch().count()) {}

bool ConnectionTable::Add(const std::shared_ptr<Connection>& c, Clock::time_point now,
                          std::shared_ptr<Connection>& evicted) {
  std::lock_guard lock(mu_);
  while (connections_.size() >= cap_) {
    if (untrusted_.empty()) return false;
    auto found = connections_.find(untrusted_.front());
    untrusted_.pop_front();
    if (found == connections_.end() || found->second->trusted.load()) continue;
    evicted = found->second;
    handshakes_.Disarm(evicted->handshake_deadline);
    requests_.Disarm(evicted->message_deadline);
    connections_.erase(found);
  }
  connections_.emplace(c->id, c);
  untrusted_.push_back(c->id);
  handshakes_.Arm(c->handshake_deadline, c->id, now);
  // Removed and trusted connections linger in the eviction order until they reach its front.
  if (untrusted_.size() > 2 * connections_.size() + 64) {
    std::erase_if(untrusted_, [this](uint64_t id) {
      auto found = connections_.find(id);
      return found == connections_.end() || found->second->trusted.load();
    });
  }
  size_.store(connections_.size());
  NoteNextDeadline();
  return true;
}

void ConnectionTable::Remove(Connection& c) {
  std::lock_guard lock(mu_);
  auto found = connections_.find(c.id);
  if (found == connections_.end() || found->second.get() != &c) return;
  handshakes_.Disarm(c.handshake_deadline);
  requests_.Disarm(c.message_deadline);
  connections_.erase(found);
  size_.store(connections_.size());
  NoteNextDeadline();
}

std::shared_ptr<Connection> ConnectionTable::Find(uint64_t id) const {
  std::lock_guard lock(mu_);
  auto found = connections_.find(id);
  return found == connections_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Connection>> ConnectionTable::All() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Connection>> all;
  for (const auto& [id, c] : connections_) all.push_back(c);
  return all;
}

void ConnectionTable::HandshakeDone(Connection& c) {
  std::lock_guard lock(mu_);
  handshakes_.Disarm(c.handshake_deadline);
  NoteNextDeadline();
}

void ConnectionTable::TimeRequest(Connection& c, bool timed, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!connections_.contains(c.id)) return;
  requests_.Disarm(c.message_deadline);
  if (timed) requests_.Arm(c.message_deadline, c.id, now);
  NoteNextDeadline();
}

std::vector<std::shared_ptr<Connection>> ConnectionTable::Late(Clock::time_point now) const {
  std::vector<std::shared_ptr<Connection>> late;
  if (NextDeadline() > now) return late;
  std::lock_guard lock(mu_);
  auto collect = [&](uint64_t id) { late.push_back(connections_.at(id)); };
  handshakes_.ForEachExpired(now, collect);
  requests_.ForEachExpired(now, collect);
  return late;
}

ConnectionTable::Clock::time_point ConnectionTable::NextDeadline() const {
  return Clock::time_point(Clock::duration(next_deadline_.load()));
}

void ConnectionTable::NoteNextDeadline() {
  const auto next = std::min(handshakes_.Next().value_or(Clock::time_point::max()),
                             requests_.Next().value_or(Clock::time_point::max()));
  next_deadline_.store(next.time_since_epoch().count());
}

}  // namespace platform::rpc
