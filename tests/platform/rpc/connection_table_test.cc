#include "platform/rpc/connection_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/rpc/limits.h"

namespace platform::rpc {
namespace {

using namespace std::chrono_literals;
using Clock = ConnectionTable::Clock;

constexpr auto kGrace = 100ms;
constexpr auto kIdle = 120s;

// A table of three connections, driven with time points of the test's choosing.
class ConnectionTableTest : public ::testing::Test {
 protected:
  std::shared_ptr<Connection> Connect(Clock::time_point at, std::shared_ptr<Connection>* evicted = nullptr) {
    auto c = std::make_shared<Connection>(Socket(), next_id_++, kRequestLimits, nullptr);
    std::shared_ptr<Connection> pushed_out;
    const bool added = table_.Add(c, at, pushed_out);
    if (evicted != nullptr) *evicted = pushed_out;
    return added ? c : nullptr;
  }
  std::shared_ptr<Connection> Stream(Clock::time_point at, std::shared_ptr<Connection>* evicted = nullptr) {
    auto c = Connect(at, evicted);
    if (c) table_.HandshakeDone(*c, at);
    return c;
  }
  // A connection that has sent part of its head.
  std::shared_ptr<Connection> PartHead(Clock::time_point at) {
    auto c = Connect(at);
    if (c) table_.HeadBegun(*c, at);
    return c;
  }
  // A worker's stream, after its first call.
  std::shared_ptr<Connection> Worker(Clock::time_point at, Standing standing = Standing::kTrusted) {
    auto c = Stream(at);
    EXPECT_TRUE(c && table_.Trust(*c, standing, at));
    return c;
  }
  // Who a new connection at `at` pushes out; null when it is closed instead. It passes its
  // handshake at once unless `handshaking`.
  std::shared_ptr<Connection> MakesRoom(Clock::time_point at, bool handshaking = false) {
    std::shared_ptr<Connection> evicted;
    const bool added = (handshaking ? Connect(at, &evicted) : Stream(at, &evicted)) != nullptr;
    EXPECT_EQ(added, evicted != nullptr);
    return evicted;
  }

  const Clock::time_point t0_ = Clock::time_point(1h);  // any instant will do
  ConnectionTable table_{3, ServerLimits{.handshake_timeout = 10s,
                                         .first_call_grace = kGrace,
                                         .idle_timeout = kIdle,
                                         .message_timeout = 30s}};
  uint64_t next_id_ = 0;
};

TEST_F(ConnectionTableTest, PastTheirGraceConnectionsInTheirHandshakeMakeRoomBeforeStreams) {
  // A worker sends its head whole and at once, but may wait a while before its first call.
  auto waiting = Stream(t0_);
  auto silent = Connect(t0_ + 10ms);
  auto part_head = PartHead(t0_ + 20ms);
  const auto at = t0_ + kGrace + 30ms;
  EXPECT_EQ(MakesRoom(at), part_head);
  EXPECT_EQ(MakesRoom(at), silent);
  EXPECT_EQ(MakesRoom(at), waiting);
}

TEST_F(ConnectionTableTest, AStreamWaitingForItsFirstCallOutlastsAChurnOfSilentConnections) {
  auto waiting = Stream(t0_);
  Connect(t0_);
  Connect(t0_);
  // More connections than the cap holds in a grace, that never send a byte.
  for (auto at = t0_ + 60ms; at < t0_ + 20 * kGrace; at += 60ms) {
    const auto evicted = MakesRoom(at, /*handshaking=*/true);
    EXPECT_TRUE(evicted && evicted != waiting);
  }
  EXPECT_EQ(table_.Find(waiting->id), waiting);
}

TEST_F(ConnectionTableTest, AConnectionWithNothingReadMakesRoomLastAmongThoseInTheirHandshake) {
  // Its head may still wait in the socket, unread; part of a head is never a worker's.
  auto unread = Connect(t0_);
  auto part_head = PartHead(t0_ + 1ms);
  Stream(t0_ + 2ms);
  EXPECT_EQ(MakesRoom(t0_ + 3ms, /*handshaking=*/true), part_head);
  // Of those with nothing read, the oldest.
  EXPECT_EQ(MakesRoom(t0_ + 3ms, /*handshaking=*/true), unread);
}

TEST_F(ConnectionTableTest, InTheirGraceOnlyConnectionsInTheirHandshakeMakeRoom) {
  auto stream = Stream(t0_);
  auto oldest = Connect(t0_);
  auto younger = Connect(t0_ + 1ms);
  // However young it is: a worker's CONNECT head follows its connection at once.
  EXPECT_EQ(MakesRoom(t0_ + 2ms), oldest);
  EXPECT_EQ(MakesRoom(t0_ + 2ms), younger);
  // New connections at any rate are closed while every stream is in its grace...
  for (auto at = t0_ + 2ms; at < t0_ + kGrace; at += 10ms) EXPECT_FALSE(MakesRoom(at));
  // ...and once the oldest one's grace is over, it makes room, the others still keep theirs.
  EXPECT_EQ(MakesRoom(t0_ + kGrace), stream);
  EXPECT_FALSE(MakesRoom(t0_ + kGrace));
}

TEST_F(ConnectionTableTest, ATrustedStreamMakesRoomOnlyOnceIdleForLongIdleLongestFirst) {
  auto first = Worker(t0_);
  auto busy = Worker(t0_);
  auto third = Worker(t0_);
  // A worker's calls keep its stream.
  for (auto at = t0_; at <= t0_ + 3 * kIdle; at += kIdle / 4) {
    ASSERT_TRUE(table_.Trust(*busy, Standing::kTrusted, at));
    if (at < t0_ + kIdle) {
      EXPECT_FALSE(MakesRoom(at));
    }
  }
  EXPECT_EQ(MakesRoom(t0_ + 3 * kIdle), first);
  EXPECT_EQ(MakesRoom(t0_ + 3 * kIdle), third);
  EXPECT_EQ(table_.Find(busy->id), busy);
}

TEST_F(ConnectionTableTest, AStreamThatHoldsWorkMakesRoomLast) {
  auto holder = Worker(t0_, Standing::kHoldsWork);
  auto idle = Worker(t0_ + 1s);
  auto busy = Worker(t0_ + 1s);
  ASSERT_TRUE(table_.Trust(*holder, Standing::kTrusted, t0_ + 2s));  // a result: it may hold more
  const auto at = t0_ + 2s + kIdle;
  ASSERT_TRUE(table_.Trust(*busy, Standing::kTrusted, at));
  // Idle longest, it goes after the idle one that holds none and a connection in its
  // handshake...
  EXPECT_EQ(MakesRoom(at, /*handshaking=*/true), idle);
  EXPECT_NE(MakesRoom(at), holder);
  // ...before nothing else.
  EXPECT_EQ(MakesRoom(at), holder);
  EXPECT_FALSE(MakesRoom(at));
  EXPECT_EQ(table_.Find(busy->id), busy);
}

TEST_F(ConnectionTableTest, AConnectionThatLeftCannotBeTrusted) {
  auto pushed = Stream(t0_);
  auto closed = Stream(t0_);
  Stream(t0_);
  ASSERT_EQ(MakesRoom(t0_ + kGrace), pushed);
  // A call that was running on it learns that its reply can go nowhere.
  EXPECT_FALSE(table_.Trust(*pushed, Standing::kTrusted, t0_ + kGrace));
  table_.Remove(*closed);
  EXPECT_FALSE(table_.Trust(*closed, Standing::kHoldsWork, t0_ + kGrace));
}

TEST_F(ConnectionTableTest, ARequestIsTimedAnewWhenTheNextOneStarts) {
  auto stream = Stream(t0_);
  table_.TimeRequest(*stream, true, t0_);
  table_.TimeRequest(*stream, true, t0_ + 20s);  // the first request ended, the next began
  EXPECT_TRUE(table_.Late(t0_ + 40s).empty());
  EXPECT_EQ(table_.Late(t0_ + 51s).size(), 1u);
  table_.TimeRequest(*stream, false, t0_ + 51s);
  EXPECT_TRUE(table_.Late(t0_ + 100s).empty());
}

}  // namespace
}  // namespace platform::rpc
