#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logging/logengine/log_record.h"
#include "platform/clock.h"

namespace logtest {

using TimePoint = std::chrono::system_clock::time_point;

// A local time in the tests' zone (UTC+8, set for the whole test program).
TimePoint At(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

// A clock that stands still until told otherwise. While closed, Now() waits, so a writer
// thread can be held at its next record.
class ManualClock final : public platform::Clock {
 public:
  explicit ManualClock(TimePoint now) : now_(now) {}
  TimePoint Now() const override;
  // The log writers read the wall clock alone.
  int64_t MonotonicMillis() const override { return 0; }
  std::optional<std::chrono::steady_clock::time_point> SteadyTimeOf(int64_t) const override { return std::nullopt; }
  void Set(TimePoint now);
  void Close();
  void Open();
  // Waits until some thread is held in Now().
  void AwaitHeld();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  TimePoint now_;
  bool closed_ = false;
  mutable int held_ = 0;
};

// Keeps every record it is given.
class CaptureWriter final : public logengine::LogWriter {
 public:
  void Close() override {}
  void LogWrite(logengine::RecordRef record) override;
  std::vector<logengine::RecordRef> Records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<logengine::RecordRef> records_;
};

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // The names of the directory's entries, sorted.
  std::vector<std::string> Names() const { return NamesOf(path_); }
  static std::vector<std::string> NamesOf(const std::filesystem::path& directory);

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
// The lines of the text, without their newlines.
std::vector<std::string> Lines(const std::string& text);
void WriteFile(const std::string& path, const std::string& content);
void SetModified(const std::string& path, TimePoint when);

}  // namespace logtest
