#include "platform/rpc/send_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::rpc {
namespace {

// A socket of our own: takes what `room` lets it each time it is written, nothing (would
// block) once the room is used up, and runs `on_full` as it reports that.
struct FakeSocket {
  explicit FakeSocket(size_t bytes) : room(bytes) {}

  std::string received;
  size_t room;
  std::function<void()> on_full;

  Result<std::optional<size_t>> operator()(const iovec* pieces, size_t count) {
    if (room == 0) {
      if (auto full = std::exchange(on_full, nullptr)) full();
      return std::nullopt;
    }
    size_t sent = 0;
    for (size_t i = 0; i < count && room > 0; ++i) {
      const size_t n = std::min(room, pieces[i].iov_len);
      received.append(static_cast<const char*>(pieces[i].iov_base), n);
      room -= n;
      sent += n;
    }
    return sent;
  }
};

TEST(SendQueueTest, RoomThatComesBeforeTheWriterParksIsNotLost) {
  SendQueue queue;
  FakeSocket socket(3);
  ASSERT_TRUE(queue.Push("hello"));
  // The socket reports full; before the writer parks, its room comes back and the serving
  // thread sees the edge: no writer is parked yet to hand it to.
  socket.on_full = [&] {
    socket.room = SIZE_MAX;
    EXPECT_FALSE(queue.Writable());
  };
  EXPECT_EQ(queue.Write(std::ref(socket)), SendQueue::Outcome::kDrained);
  EXPECT_EQ(socket.received, "hello");
  EXPECT_EQ(queue.queued_bytes(), 0u);
  // The writer role ended: the next message makes a new writer.
  EXPECT_TRUE(queue.Push("!"));
}

TEST(SendQueueTest, AParkedWriterIsResumedByTheNextRoom) {
  SendQueue queue;
  FakeSocket socket(2);
  ASSERT_TRUE(queue.Push("ab"));
  ASSERT_EQ(queue.Write(std::ref(socket)), SendQueue::Outcome::kDrained);
  ASSERT_TRUE(queue.Push("cd"));
  ASSERT_EQ(queue.Write(std::ref(socket)), SendQueue::Outcome::kBlocked);
  // Later messages wait behind the parked writer.
  EXPECT_FALSE(queue.Push("ef"));
  socket.room = SIZE_MAX;
  ASSERT_TRUE(queue.Writable());
  EXPECT_EQ(queue.Write(std::ref(socket)), SendQueue::Outcome::kDrained);
  EXPECT_EQ(socket.received, "abcdef");
  EXPECT_FALSE(queue.Writable());  // nobody is parked any more
}

TEST(SendQueueTest, AMessageNotWrittenInFullHasItsUndeliveredRun) {
  SendQueue queue;
  std::vector<std::string> undelivered;
  auto note = [&](std::string name) { return [&undelivered, name] { undelivered.push_back(name); }; };
  FakeSocket socket(7);
  ASSERT_TRUE(queue.Push("whole", note("whole")));       // written in full
  EXPECT_FALSE(queue.Push("partial", note("partial")));  // two bytes of it written
  EXPECT_FALSE(queue.Push("queued", note("queued")));    // none of it written
  ASSERT_EQ(queue.Write(std::ref(socket)), SendQueue::Outcome::kBlocked);
  EXPECT_TRUE(undelivered.empty());
  queue.Close();
  EXPECT_EQ(undelivered, (std::vector<std::string>{"partial", "queued"}));
  EXPECT_EQ(queue.queued_bytes(), 0u);
  // A closed queue takes nothing and says so at once.
  EXPECT_FALSE(queue.Push("late", note("late")));
  EXPECT_EQ(undelivered.back(), "late");
}

TEST(SendQueueTest, AFailedWriteDropsEverythingAsUndelivered) {
  SendQueue queue;
  int undelivered = 0;
  ASSERT_TRUE(queue.Push("a", [&] { ++undelivered; }));
  EXPECT_FALSE(queue.Push("b", [&] { ++undelivered; }));
  auto broken = [](const iovec*, size_t) -> Result<std::optional<size_t>> { return Fail("write: broken pipe"); };
  EXPECT_EQ(queue.Write(broken), SendQueue::Outcome::kFailed);
  EXPECT_EQ(undelivered, 2);
  EXPECT_TRUE(queue.closed());
}

}  // namespace
}  // namespace platform::rpc
