/*
 * Provides the helpers the logging tests share. A global environment fixes the local zone, and At
 * builds local time points in it. ManualClock serves both as a settable clock and as a gate that
 * can hold callers of Now(), while CaptureWriter keeps records in memory. TempDir and the file
 * helpers create, list, read, write and timestamp files. ManualClock keeps a count of callers held
 * in Now() and signals every change, so AwaitHeld can tell when a consumer is stuck behind Close.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace logtest {
namespace {

// Every test of this program reads and writes local times in one fixed zone.
class FixedZone final : public ::testing::Environment {
 public:
  // TZ is overwritten and tzset runs before any test, so mktime and every local-time format use
  // this zone.
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
};

// Registration happens during static initialisation, and gtest takes ownership of the environment.
[[maybe_unused]] const auto* const kFixedZone =
    ::testing::AddGlobalTestEnvironment(new FixedZone);

}  // namespace

// tm_isdst = -1 lets mktime work out daylight saving. Milliseconds are added afterwards because
// std::tm holds whole seconds. For example, At(2024, 5, 3, 14, 3, 5, 57) sets tm_year 124 and
// tm_mon 4, plus 57 ms.
TimePoint At(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
         std::chrono::milliseconds(millisecond);
}

// held_ is raised and waiters are notified before this call blocks, which is what wakes AwaitHeld.
// While closed_ is set, the caller waits; once released it lowers held_ and returns now_.
TimePoint ManualClock::Now() const {
  std::unique_lock lock(mutex_);
  ++held_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !closed_; });
  --held_;
  return now_;
}

// No notify is needed, because waiters wait only on closed_ and held_.
void ManualClock::Set(TimePoint now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

void ManualClock::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void ManualClock::Open() {
  {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }
  // Notifying after the lock is released wakes every caller held in Now().
  changed_.notify_all();
}

void ManualClock::AwaitHeld() {
  std::unique_lock lock(mutex_);
  // Returns once at least one caller is waiting in Now() and the clock is still closed.
  changed_.wait(lock, [&] { return held_ > 0 && closed_; });
}

void CaptureWriter::LogWrite(logengine::RecordRef record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

// Returns a copy taken under the lock, so tests can read while writer threads keep appending.
std::vector<logengine::RecordRef> CaptureWriter::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "logging-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why the pattern lives in a mutable string.
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::NamesOf(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting makes comparisons independent of the order the directory returns its entries.
  std::ranges::sort(names);
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline strips each newline. A final "\n" adds no empty line, while a last line without one is
  // still kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The access and modification times are both set to the same whole second.
void SetModified(const std::string& path, TimePoint when) {
  const auto seconds = std::chrono::system_clock::to_time_t(when);
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace logtest
