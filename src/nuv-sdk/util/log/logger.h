#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "nuv-sdk/util/log/levels.h"

namespace nuv::log {

// The SDK's diagnostic logger: records made on the calling thread go through a queue of
// 100 to one writer thread, which writes them to the outputs the handler bits name. With
// the handler NONE, as the system leaves it, a log call returns before formatting anything.
class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr size_t kQueueCapacity = 100;

  // Threshold DEBUG, handler NONE, the default layout, no directory, rotation 0 and size 0.
  // The writer thread starts with the first record.
  Logger();
  // Writes what is queued, then ends the writer thread.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool Enabled(Level level) const {
    return handler_.load(std::memory_order_relaxed) != NONE && level >= threshold_.load(std::memory_order_relaxed);
  }
  // Makes the record for a message from `site` and queues it; a full queue blocks the caller.
  void Log(Level level, const std::source_location& site, const std::string& message);
  // Returns once every record queued before the call has been written.
  void Flush();

  void SetHandler(Handler handler) { handler_.store(handler); }
  void SetLevelThreshold(Level level) { threshold_.store(level); }
  void SetLogDir(std::string dir);
  void SetLogFormat(std::vector<std::string> items);
  void SetRotate(RotateStrategy type, int64_t size);
  void SetClock(Clock clock);

 private:
  struct WriterArgs {
    std::string record;
    std::chrono::system_clock::time_point time;
    Handler handler;
  };
  struct Settings {
    std::shared_ptr<const std::vector<std::string>> format;
    std::string dir;
    RotateStrategy rotate_type = ROTATE_NONE;
    int64_t rotate_size = 0;
    Clock clock;
  };
  Settings settings() const;
  void writeLoop();

  std::atomic<Handler> handler_{NONE};
  std::atomic<Level> threshold_{DEBUG};

  mutable std::mutex settings_mu_;  // guards settings_
  Settings settings_;

  std::mutex queue_mu_;  // guards the fields below
  std::condition_variable not_full_, not_empty_, written_;
  std::deque<WriterArgs> queue_;
  uint64_t queued_ = 0, written_count_ = 0;
  bool done_ = false;

  std::once_flag started_;
  std::thread writer_;
};

std::unique_ptr<Logger> NewLogger();

// The process-wide logger of the SDK (never destroyed).
Logger& DefaultLogger();

}  // namespace nuv::log
