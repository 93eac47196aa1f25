/*
 * Tests the worker's asynchronous file writer, the BoundedQueue behind it and the console writer.
 * The ManualClock doubles as a gate. After Close, the writer thread blocks in Now() on its first
 * record; AwaitHeld waits until that thread is held there, and Open releases it. This lets a test
 * fill the queue behind a stalled consumer. WorkerLogQueues puts the global LogBufferLength and
 * LogWithBlocking back after each test, because some tests change them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/logengine/bounded_queue.h"
#include "logging/logengine/console_writer.h"
#include "logging/logengine/flush.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

using logtest::At;
using logtest::Log;

class WorkerLogQueues : public ::testing::Test {
 protected:
  void TearDown() override {
    workerlog::logcore::LogBufferLength = 1024;
    workerlog::logcore::LogWithBlocking = true;
  }
};

// With a queue length of 4 and no blocking, r0 is held by the writer thread and r1 to r4 fill the
// queue. r5 to r7 are dropped without the caller waiting, so the file ends at r4.
TEST_F(WorkerLogQueues, FullQueueDiscardsWithoutBlocking) {
  workerlog::logcore::LogBufferLength = 4;
  workerlog::logcore::LogWithBlocking = false;
  logtest::TempDir dir;
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  auto writer = logtest::kWorkerWriter(dir.File("worker.log"), "H", 0, clock);
  ASSERT_TRUE(writer);
  writer->SetFormat("%M");

  // Hold the writer thread at its first record, then fill the queue behind it.
  clock.Close();
  Log(*writer, "r0");
  clock.AwaitHeld();
  for (int i = 1; i <= 7; ++i) Log(*writer, "r" + std::to_string(i));
  clock.Open();
  // The file is read only after Close, once the writer has finished with every record it accepted.
  writer->Close();

  EXPECT_EQ(logtest::ReadFile(dir.File("worker.log")), "r0\nr1\nr2\nr3\nr4\n");
}

// With a queue length of 1 and blocking on, the caller thread waits on the full queue instead of
// dropping records, so r0 to r3 all arrive in order.
TEST_F(WorkerLogQueues, FullQueueWaitsWhenBlocking) {
  workerlog::logcore::LogBufferLength = 1;
  logtest::TempDir dir;
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  auto writer = logtest::kWorkerWriter(dir.File("worker.log"), "H", 0, clock);
  ASSERT_TRUE(writer);
  writer->SetFormat("%M");

  clock.Close();
  Log(*writer, "r0");
  clock.AwaitHeld();
  {
    // The jthread joins at the end of the block, after clock.Open. Its blocked pushes can finish
    // only once the writer is released and drains the queue.
    std::jthread caller([&] {
      for (int i = 1; i <= 3; ++i) Log(*writer, "r" + std::to_string(i));
    });
    clock.Open();
  }
  writer->Close();
  EXPECT_EQ(logtest::ReadFile(dir.File("worker.log")), "r0\nr1\nr2\nr3\n");
}

// Eight threads each log 400 lines with a 300-byte payload through one filter. Every line must
// come out whole, and the set of (thread, line) pairs must reach 3200 distinct entries, so nothing
// is duplicated, lost or interleaved.
TEST_F(WorkerLogQueues, ConcurrentCallersGiveWholeLines) {
  logtest::TempDir dir;
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  auto writer = logtest::kWorkerWriter(dir.File("worker.log.wf"), "H", 0, clock);
  ASSERT_TRUE(writer);
  workerlog::logcore::Logger logger(clock);
  logger.AddFilter("log_wf", workerlog::logcore::DEBUG, writer);

  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  const std::string payload(300, 'x');
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) logger.Info("thread %d line %d %s", t, i, payload);
      });
    }
  }
  writer->Close();

  const auto lines = logtest::Lines(logtest::ReadFile(dir.File("worker.log.wf")));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // The clock never moves, so every line shares the same timestamp and source file name. Only the
  // line number after the colon is left unchecked.
  const std::string prefix = "[2024-05-03 13:20:00.0] [INFO] (queue_test.cc:";
  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines) {
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // The message starts after the first ") ", which closes the source position.
    const auto message = line.substr(line.find(") ") + 2);
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "thread %d line %d", &t, &i), 2) << line;
    // Rebuilding the whole expected message from the parsed t and i catches a payload that was cut
    // short or joined with another line.
    ASSERT_EQ(message, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + payload);
    seen.emplace(t, i);
  }
  EXPECT_EQ(seen.size(), lines.size());
}

// While the writer is held, FlushAll with a 50 ms bound returns false and comes back well within a
// second. Once the writer is released, the unbounded FlushAll returns true and both queued records
// are in the file.
TEST_F(WorkerLogQueues, FlushAllIsBoundedAndDrainsWhatWasQueued) {
  logtest::TempDir dir;
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  auto writer = logtest::kWorkerWriter(dir.File("worker.log"), "H", 0, clock);
  ASSERT_TRUE(writer);
  writer->SetFormat("%M");

  clock.Close();
  Log(*writer, "a");
  Log(*writer, "b");
  clock.AwaitHeld();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(logengine::FlushAll(std::chrono::milliseconds(50)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  clock.Open();
  EXPECT_TRUE(logengine::FlushAll());
  EXPECT_EQ(logtest::ReadFile(dir.File("worker.log")), "a\nb\n");
}

// The file writer takes what has gathered in one go; a consumer lingering for more is still
// ended at once by Close, and no item is lost or reordered on the way.
TEST(BoundedQueueTest, PopAllTakesEverythingQueuedAndCloseEndsALinger) {
  // Capacity 100. The first PopAll finds five items already queued and returns them in order
  // without waiting out its hour-long linger.
  logengine::BoundedQueue<int> queue(100);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.TryPush(i));
  EXPECT_EQ(queue.PopAll(std::chrono::hours(1)), (std::deque<int>{0, 1, 2, 3, 4}));

  std::vector<int> taken;
  std::jthread consumer([&] {
    // The first call finds the queue empty and lingers: only Close can end it early.
    for (;;) {
      const std::deque<int> batch = queue.PopAll(std::chrono::hours(1));
      if (batch.empty()) break;
      taken.insert(taken.end(), batch.begin(), batch.end());
    }
  });
  // These pushes may land while the consumer lingers or between its PopAll calls. Either way, the
  // test requires the items to be taken whole and in order.
  for (int i = 5; i < 50; ++i) ASSERT_TRUE(queue.TryPush(i));
  const auto start = std::chrono::steady_clock::now();
  // Close wakes the lingering consumer. Its next PopAll on the closed, empty queue returns an
  // empty batch, which ends the loop, and a later TryPush returns false.
  queue.Close();
  consumer.join();
  // The 30-second bound is far below the one-hour linger, so passing it shows that Close ended the
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  std::vector<int> expected;
  for (int i = 5; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(taken, expected);
  EXPECT_FALSE(queue.TryPush(50));
}

// Lines that would soon overflow the queue do not wait for the linger to end.
TEST(BoundedQueueTest, HalfAFullQueueEndsALinger) {
  // Capacity 4. Two queued items make half a full queue, which ends the second PopAll's linger
  // early with {1, 2}.
  logengine::BoundedQueue<int> queue(4);
  ASSERT_TRUE(queue.TryPush(0));
  std::promise<void> first_taken;
  auto second = std::async(std::launch::async, [&] {
    queue.PopAll(std::chrono::hours(1));  // takes the 0 at once
    first_taken.set_value();
    return queue.PopAll(std::chrono::hours(1));  // finds the queue empty and lingers
  });
  first_taken.get_future().wait();
  // The sleep only makes it likely that the second PopAll is already lingering. If it is not, it
  // still finds both items once they are pushed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the linger, most likely
  ASSERT_TRUE(queue.TryPush(1));
  ASSERT_TRUE(queue.TryPush(2));
  const std::future_status status = second.wait_for(std::chrono::seconds(30));
  // Close runs before the assertions, so a PopAll still lingering cannot keep the std::async
  // future's destructor waiting for an hour.
  queue.Close();  // ends a linger that went on regardless
  EXPECT_EQ(status, std::future_status::ready);
  EXPECT_EQ(second.get(), (std::deque<int>{1, 2}));
}

TEST(LogConsole, ShortLinesOnTheGivenDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // The console writer writes to the pipe's write end. Each line has the form "[mm/dd/yy
    // hh:mm:ss] [LEVEL] message" with milliseconds dropped. A record carrying only Binary prints
    // an empty message.
    logengine::ConsoleLogWriter console(*workerlog::logcore::Variant::Rules().queue, 16, fds[1]);
    console.LogWrite(std::make_shared<const logengine::LogRecord>(logengine::LogRecord{
        logengine::INFO, At(2024, 5, 3, 14, 3, 5, 57), "main.cc:1", "hello", std::nullopt}));
    console.LogWrite(std::make_shared<const logengine::LogRecord>(logengine::LogRecord{
        logengine::WARNING, At(2024, 5, 3, 14, 3, 6), "", "", std::string("raw bytes")}));
    console.Close();
  }
  ::close(fds[1]);
  std::string output;
  char buffer[256];
  // The write end was closed first, so read returns 0 at end of data and the loop stops.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  ::close(fds[0]);
  EXPECT_EQ(output, "[05/03/24 14:03:05] [INFO] hello\n[05/03/24 14:03:06] [WARN] \n");
}

}  // namespace
