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

constexpr auto kHandshake = 10s;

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

  const Clock::time_point t0_ = Clock::now();
  ConnectionTable table_{3, kHandshake, 30s};
  uint64_t next_id_ = 0;
};

TEST_F(ConnectionTableTest, TheOldestConnectionInItsHandshakeMakesRoomFirst) {
  auto stream = Stream(t0_);
  auto oldest = Connect(t0_ + 1s);
  auto younger = Connect(t0_ + 2s);
  std::shared_ptr<Connection> evicted;
  // However young it is: a worker's CONNECT head follows its connection at once.
  ASSERT_TRUE(Connect(t0_ + 2s, &evicted));
  EXPECT_EQ(evicted, oldest);
  ASSERT_TRUE(Connect(t0_ + 2s, &evicted));
  EXPECT_EQ(evicted, younger);
  EXPECT_EQ(table_.size(), 3u);
  EXPECT_EQ(table_.Find(stream->id), stream);
}

TEST_F(ConnectionTableTest, NoChurnPushesOutAStreamInItsGrace) {
  auto first = Stream(t0_);
  auto second = Stream(t0_ + 1s);
  auto third = Stream(t0_ + 2s);
  // New connections at any rate are closed while every stream is in its grace...
  for (auto at = t0_ + 2s; at < t0_ + kHandshake; at += 100ms) EXPECT_FALSE(Connect(at));
  // ...and once the oldest one's grace is over, it makes room, the others still keep theirs.
  std::shared_ptr<Connection> evicted;
  EXPECT_TRUE(Stream(t0_ + kHandshake, &evicted));
  EXPECT_EQ(evicted, first);
  EXPECT_FALSE(Stream(t0_ + kHandshake + 500ms));
}

TEST_F(ConnectionTableTest, ATrustedStreamIsNeverPushedOut) {
  auto worker = Stream(t0_);
  ASSERT_TRUE(table_.Trust(*worker));
  auto other = Stream(t0_);
  auto third = Stream(t0_);
  std::shared_ptr<Connection> evicted;
  ASSERT_TRUE(Stream(t0_ + kHandshake, &evicted));
  EXPECT_EQ(evicted, other);
  ASSERT_TRUE(Stream(t0_ + kHandshake, &evicted));
  EXPECT_EQ(evicted, third);
  // The rest are in their grace or trusted.
  EXPECT_FALSE(Stream(t0_ + kHandshake + 1s));
  EXPECT_EQ(table_.Find(worker->id), worker);
}

TEST_F(ConnectionTableTest, AConnectionThatLeftCannotBeTrusted) {
  auto pushed = Stream(t0_);
  auto closed = Stream(t0_);
  Stream(t0_);
  std::shared_ptr<Connection> evicted;
  ASSERT_TRUE(Connect(t0_ + kHandshake, &evicted));
  ASSERT_EQ(evicted, pushed);
  // A call that was running on it learns that its reply can go nowhere.
  EXPECT_FALSE(table_.Trust(*pushed));
  table_.Remove(*closed);
  EXPECT_FALSE(table_.Trust(*closed));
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
