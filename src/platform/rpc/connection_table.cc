/*
 * Keeps the server's connections by id under one mutex, up to a cap, and files each one in one
 * deadline list for its stage (unread, part head, stream, caller, holder) plus the handshake and
 * request lists. Add makes room at the cap by evicting by stage order; Late reports connections
 * past their handshake or request deadline. Only those two lists feed next_deadline_, an atomic
 * that the loop reads without locking to decide how long to wait.
 */
#include "platform/rpc/connection_table.h"

#include <algorithm>

namespace platform::rpc {

ConnectionTable::ConnectionTable(size_t cap, const ServerLimits& limits)
    : cap_(cap),
      handshakes_(limits.handshake_timeout),
      unread_(limits.first_call_grace),
      part_heads_(limits.first_call_grace),
      streams_(limits.first_call_grace),
      callers_(limits.idle_timeout),
      holders_(limits.idle_timeout),
      requests_(limits.message_timeout),
      next_deadline_(Clock::time_point::max().time_since_epoch().count()) {}

bool ConnectionTable::Add(const std::shared_ptr<Connection>& c, Clock::time_point now,
                          std::shared_ptr<Connection>& evicted) {
  std::lock_guard lock(mu_);
  // MakeRoom runs under the lock already held here; the evicted connection is handed back so the
  // caller can close it outside the table.
  if (connections_.size() >= cap_ && !(evicted = MakeRoom(now))) return false;
  connections_.emplace(c->id, c);
  handshakes_.Arm(c->handshake_deadline, c->id, now);
  Place(*c, Stage::kUnread, now);
  size_.store(connections_.size());
  NoteNextDeadline();
  return true;
}

std::optional<DeadlineList::Entry> ConnectionTable::NextToMakeRoom(Clock::time_point now) const {
  // Any connection with a partial head goes first, expired or not; then the expired in each stage,
  // trusted ones last; then any unread one; holders only once expired.
  if (auto victim = part_heads_.Front()) return victim;
  if (auto victim = unread_.Expired(now)) return victim;
  if (auto victim = streams_.Expired(now)) return victim;
  if (auto victim = callers_.Expired(now)) return victim;
  if (auto victim = unread_.Front()) return victim;
  return holders_.Expired(now);
}

std::shared_ptr<Connection> ConnectionTable::MakeRoom(Clock::time_point now) {
  const auto victim = NextToMakeRoom(now);
  if (!victim) return nullptr;
  auto found = connections_.find(victim->second);
  // The entry's second is the connection id; every armed entry belongs to a connection still in
  // the map, as Forget disarms all three of its handles on removal.
  std::shared_ptr<Connection> evicted = std::move(found->second);
  connections_.erase(found);
  Forget(*evicted);
  return evicted;
}

void ConnectionTable::Remove(Connection& c) {
  std::lock_guard lock(mu_);
  // Checks pointer identity, not just id, so removing a connection already evicted by MakeRoom, or
  // removing one twice, does nothing.
  if (!Holds(c)) return;
  connections_.erase(c.id);
  Forget(c);
  size_.store(connections_.size());
  NoteNextDeadline();
}

void ConnectionTable::Forget(Connection& c) {
  handshakes_.Disarm(c.handshake_deadline);
  ListOf(c.stage).Disarm(c.place);
  requests_.Disarm(c.message_deadline);
}

DeadlineList& ConnectionTable::ListOf(Stage stage) {
  switch (stage) {
    case Stage::kUnread: return unread_;
    case Stage::kPartHead: return part_heads_;
    case Stage::kStream: return streams_;
    case Stage::kCaller: return callers_;
    case Stage::kHolder: return holders_;
  }
  // Reached only for a value outside the enum.
  return unread_;
}

void ConnectionTable::Place(Connection& c, Stage stage, Clock::time_point now) {
  // Staying in the same stage restarts its time there instead of moving it.
  if (stage == c.stage) return ListOf(stage).Renew(c.place, c.id, now);
  ListOf(c.stage).Disarm(c.place);
  c.stage = stage;
  ListOf(stage).Arm(c.place, c.id, now);
}

bool ConnectionTable::Holds(const Connection& c) const {
  auto found = connections_.find(c.id);
  return found != connections_.end() && found->second.get() == &c;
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

void ConnectionTable::HeadBegun(Connection& c, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (Holds(c) && c.stage == Stage::kUnread) Place(c, Stage::kPartHead, now);
}

void ConnectionTable::HandshakeDone(Connection& c, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!Holds(c)) return;
  handshakes_.Disarm(c.handshake_deadline);
  Place(c, Stage::kStream, now);
  NoteNextDeadline();
}

bool ConnectionTable::Trust(Connection& c, Standing standing, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!Holds(c)) return false;
  // A connection that held work keeps doing so.
  const bool holds_work = standing == Standing::kHoldsWork || c.stage == Stage::kHolder;
  Place(c, holds_work ? Stage::kHolder : Stage::kCaller, now);
  return true;
}

void ConnectionTable::TimeRequest(Connection& c, bool timed, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!Holds(c)) return;
  requests_.Disarm(c.message_deadline);
  // Disarming first restarts the deadline from now when one was already running.
  if (timed) requests_.Arm(c.message_deadline, c.id, now);
  NoteNextDeadline();
}

std::vector<std::shared_ptr<Connection>> ConnectionTable::Late(Clock::time_point now) const {
  std::vector<std::shared_ptr<Connection>> late;
  // A lock-free early exit while no deadline has passed. Stage lists are not searched here: they
  // only pick whom to evict at the cap.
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
  // Only the handshake and request lists wake threads, which is why HeadBegun and Trust, touching
  // only stage lists, skip this call.
  const auto next = std::min(handshakes_.Next().value_or(Clock::time_point::max()),
                             requests_.Next().value_or(Clock::time_point::max()));
  next_deadline_.store(next.time_since_epoch().count());
}

}  // namespace platform::rpc
