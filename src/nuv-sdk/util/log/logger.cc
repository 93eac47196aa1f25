/*
 * Implements the logger as a bounded producer and consumer. Log formats each record on the
 * caller's thread from a snapshot of the settings, then pushes it onto a deque of at most
 * kQueueCapacity. One writer thread, started on first use, pops each record and writes it to the
 * outputs its handler bits chose. Counters of queued and written records let Flush wait for
 * everything queued before the call.
 */
#include "nuv-sdk/util/log/logger.h"

#include <unistd.h>

#include "nuv-sdk/util/log/file_output.h"
#include "nuv-sdk/util/log/layout.h"

namespace nuv::log {

namespace {

// Loops over partial writes and retries when a signal interrupts the call.
void WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a diagnostic that cannot be written is dropped
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

Logger::Logger() {
  settings_.format = std::make_shared<const std::vector<std::string>>(DefaultLogFormat());
  settings_.clock = [] { return std::chrono::system_clock::now(); };
}

Logger::~Logger() {
  {
    std::lock_guard lock(queue_mu_);
    // After done_ is set, the writer still drains every queued record before it returns, and Log
    // stops queuing.
    done_ = true;
  }
  not_empty_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::unique_ptr<Logger> NewLogger() { return std::make_unique<Logger>(); }

Logger& DefaultLogger() {
  // Allocated and never deleted, so its destructor never runs and the logger stays usable during
  // static destruction.
  static Logger* const gDefaultLogger = new Logger();
  return *gDefaultLogger;
}

void Logger::SetLogDir(std::string dir) {
  std::lock_guard lock(settings_mu_);
  settings_.dir = std::move(dir);
}

void Logger::SetLogFormat(std::vector<std::string> items) {
  std::lock_guard lock(settings_mu_);
  settings_.format = std::make_shared<const std::vector<std::string>>(std::move(items));
}

void Logger::SetRotate(RotateStrategy type, int64_t size) {
  std::lock_guard lock(settings_mu_);
  settings_.rotate_type = type;
  settings_.rotate_size = size;
}

void Logger::SetClock(Clock clock) {
  std::lock_guard lock(settings_mu_);
  settings_.clock = std::move(clock);
}

Logger::Settings Logger::settings() const {
  std::lock_guard lock(settings_mu_);
  return settings_;
}

void Logger::Log(Level level, const std::source_location& site, const std::string& message) {
  const Handler handler = handler_.load(std::memory_order_relaxed);
  if (handler == NONE || level < threshold_.load(std::memory_order_relaxed)) return;
  // A copy of the settings, so the clock and the layout run without holding settings_mu_; only the
  // pointer to the format is copied.
  const Settings current = settings();
  const auto time = current.clock();
  WriterArgs args{FormatRecord(*current.format, level, time, site, message), time, handler};

  // The writer thread starts with the first record that passes the checks, exactly once even when
  // callers race.
  std::call_once(started_, [this] { writer_ = std::thread([this] { writeLoop(); }); });
  std::unique_lock lock(queue_mu_);
  not_full_.wait(lock, [this] { return queue_.size() < kQueueCapacity || done_; });
  // A logger being destroyed drops the record instead of queuing it behind the final drain.
  if (done_) return;
  queue_.push_back(std::move(args));
  // queued_ counts every record ever queued; Flush compares written_count_ against it.
  ++queued_;
  lock.unlock();
  not_empty_.notify_one();
}

void Logger::Flush() {
  std::unique_lock lock(queue_mu_);
  // Only records queued before this point are awaited: with 7 queued and 5 written, it returns
  // after two more writes even if other records arrive meanwhile.
  const uint64_t target = queued_;
  written_.wait(lock, [&] { return written_count_ >= target; });
}

void Logger::writeLoop() {
  FileOutput file;
  for (;;) {
    std::unique_lock lock(queue_mu_);
    not_empty_.wait(lock, [this] { return !queue_.empty() || done_; });
    // The queue can be empty here only once done_ is set, so the loop ends after the last queued
    // record.
    if (queue_.empty()) return;
    WriterArgs args = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Frees a slot for a blocked Log before the slow writes, which run without the lock.
    not_full_.notify_one();

    if (args.handler & STDOUT) WriteAll(STDOUT_FILENO, args.record);
    if (args.handler & STDERR) WriteAll(STDERR_FILENO, args.record);
    if (args.handler & FILE) {
      // The file settings are read when the record is written, not when it was logged; the
      // record's own time picks the time-based file.
      const Settings current = settings();
      const int fd = file.Select(current.dir, current.rotate_type, current.rotate_size, args.time,
                                 static_cast<int64_t>(args.record.size()));
      WriteAll(fd, args.record);
    }

    lock.lock();
    // Counted only after the writes have been made, so Flush cannot return before this record's
    // writes.
    ++written_count_;
    lock.unlock();
    written_.notify_all();
  }
}

}  // namespace nuv::log
