/*
 * Picks, and keeps open, the log file for each record. Select maps the strategy to a file name:
 * byTime uses the record's local time and bySize uses how full the current file is. use then opens
 * that name, truncating a new file or appending to an existing one. The chosen name stays in
 * file_, so size rotation continues from the last file instead of scanning again.
 */
#include "nuv-sdk/util/log/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "platform/sprintf.h"

namespace nuv::log {

namespace {

// The size of the file, or -1 when there is none.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

// ROTATE_NONE, and any value without a case, writes to default.log; ROTATE_HOUR gives names of the
// form YYYY-MM-DD_hh.log.
std::string TimeFileName(RotateStrategy type, std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  const int y = tm.tm_year + 1900, mo = tm.tm_mon + 1;
  switch (type) {
    case ROTATE_DAY: return platform::Sprintf("%04d-%02d-%02d.log", y, mo, tm.tm_mday);
    case ROTATE_HOUR: return platform::Sprintf("%04d-%02d-%02d_%02d.log", y, mo, tm.tm_mday, tm.tm_hour);
    case ROTATE_MINUTE:
      return platform::Sprintf("%04d-%02d-%02d_%02d-%02d.log", y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min);
    default: return "default.log";
  }
}

}  // namespace

// Whole units only: 1536 gives 1kB and 1073741824 gives 1GB; negative sizes come back as bare
// numbers.
std::string getSizeString(int64_t size) {
  if (size < 0) return std::to_string(size);
  if (size < 1024) return std::to_string(size) + "B";
  if (size < 1048576) return std::to_string(size / 1024) + "kB";
  if (size < 1073741824) return std::to_string(size / 1048576) + "MB";
  if (size > 1099511627775) return "SUPER-LARGE";
  return std::to_string(size / 1073741824) + "GB";
}

// Adds one to the number between the first and second dot and always ends in .log; a name without
// a dot gets .1.log, and a number that does not parse counts as 0.
std::string nextRotateName(const std::string& name) {
  const size_t first = name.find('.');
  if (first == std::string::npos) return name + ".1.log";
  const size_t second = name.find('.', first + 1);
  const std::string number = name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  long long n = 0;
  try {
    n = std::stoll(number);
  } catch (const std::exception&) {
    n = 0;
  }
  return name.substr(0, first) + "." + std::to_string(n + 1) + ".log";
}

FileOutput::~FileOutput() { closeCurrent(); }

void FileOutput::closeCurrent() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_path_.clear();
}

int FileOutput::Select(std::string dir, RotateStrategy type, int64_t rotateSize,
                       std::chrono::system_clock::time_point time, int64_t length) {
  if (dir.empty()) dir = "/tmp";
  // Values above ROTATE_SIZE fall back to hourly files, and a size of 0 means DEFAULT_ROTATE_SIZE.
  if (type > ROTATE_SIZE) type = ROTATE_HOUR;
  if (type != ROTATE_SIZE) return byTime(dir, type, time);
  return bySize(dir, rotateSize == 0 ? DEFAULT_ROTATE_SIZE : rotateSize, length);
}

int FileOutput::byTime(const std::string& dir, RotateStrategy type, std::chrono::system_clock::time_point time) {
  const std::string name = TimeFileName(type, time);
  // A file that does not exist yet is created; one that exists is appended to, so a later record
  // in the same period continues it.
  return use(dir, name, FileSize(dir + "/" + name) < 0);
}

int FileOutput::bySize(const std::string& dir, int64_t rotateSize, int64_t length) {
  auto full = [&](const std::string& name) {
    const int64_t size = FileSize(dir + "/" + name);
    // Full means the record would push an existing file past the limit: with rotateSize 100, a
    // 90-byte file is full for a 20-byte record. A missing file is never full.
    return size >= 0 && size + length > rotateSize;
  };
  if (!file_.empty()) {
    // Once a file has been chosen, rotation only moves forward from that name, truncating the next
    // file.
    if (full(file_)) return use(dir, nextRotateName(file_), true);
    return use(dir, file_, FileSize(dir + "/" + file_) < 0);
  }
  // The first choice starts at rotating-<size>.0.log and skips files that are already full, e.g.
  // rotating-1GB.0.log, then rotating-1GB.1.log.
  std::string name = platform::Sprintf("%s-%s.0.log", "rotating", getSizeString(rotateSize));
  while (full(name)) name = nextRotateName(name);
  return use(dir, name, FileSize(dir + "/" + name) < 0);
}

int FileOutput::use(const std::string& dir, const std::string& name, bool create) {
  const std::string path = dir + "/" + name;
  file_ = name;
  // The descriptor is reused only when appending to the path already open; create always reopens
  // with O_TRUNC.
  if (!create && fd_ >= 0 && open_path_ == path) return fd_;
  closeCurrent();
  fd_ = create ? ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
               : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // file_ already names the failed file, so this record goes to standard error and the next call
  // tries to open it again.
  if (fd_ < 0) return STDERR_FILENO;
  open_path_ = path;
  return fd_;
}

}  // namespace nuv::log
