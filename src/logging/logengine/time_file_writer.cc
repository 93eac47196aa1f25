#include "logging/logengine/time_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <re2/re2.h>

#include "logging/logengine/local_time.h"
#include "logging/logengine/setup.h"
#include "logging/logengine/write_all.h"
#include "platform/ascii.h"
#include "platform/errno_error.h"
#include "platform/sprintf.h"

namespace logengine {
namespace {

// Lines reach the file at most this much later, and a busy process wakes the writer once
// per period instead of once per line.
constexpr std::chrono::milliseconds kLinger(2);
// A batch's lines go out in writes of about this size, however many lines the queue holds.
constexpr std::size_t kWriteBytes = 256 * 1024;

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

void PrintToStderr(const std::string& text) { (void)WriteAll(STDERR_FILENO, text); }

// A writer's entry in its variant's registry. It shares only the queue, so the entry stays
// readable whether or not the writer could be set up, and keeps no file open.
class QueueInfo final : public WriterInfo {
 public:
  QueueInfo(std::string name, std::shared_ptr<const RecordQueue> queue)
      : name_(std::move(name)), queue_(std::move(queue)) {}
  std::string Name() const override { return name_; }
  std::size_t QueueLen() const override { return queue_->Size(); }

 private:
  const std::string name_;
  const std::shared_ptr<const RecordQueue> queue_;
};

}  // namespace

std::shared_ptr<TimeFileLogWriter> TimeFileLogWriter::New(const VariantRules& rules,
                                                          std::string fname,
                                                          std::string_view when, int backupCount,
                                                          const platform::Clock& clock,
                                                          bool enableCompress) {
  const std::string upper = platform::AsciiUpper(when);
  const auto unit = UnitRuleFor(*rules.rotation, upper);
  if (!unit) {
    PrintToStderr(platform::Sprintf("NewTimeFileLogWriter(%q): invalid value of when:%s \n", fname,
                                    when));
    return nullptr;
  }
  std::shared_ptr<TimeFileLogWriter> writer(
      new TimeFileLogWriter(rules, std::move(fname), upper, backupCount, enableCompress, clock));
  if (rules.registry != nullptr) {
    rules.registry->Add(std::make_shared<QueueInfo>(writer->filename_, writer->rec_));
  }

  std::error_code error;
  const auto absolute = std::filesystem::absolute(writer->filename_, error);
  if (error) {
    writer->report(error.message());
    return nullptr;
  }
  writer->baseFilename_ = absolute.lexically_normal().string();
  writer->prepare(*unit);
  if (auto rotated = writer->intRotate(); !rotated) {
    writer->report(rotated.error().Message());
    return nullptr;
  }
  RegisterForFlush(writer->rec_);
  writer->thread_ = std::thread([raw = writer.get()] { raw->run(); });
  return writer;
}

TimeFileLogWriter::TimeFileLogWriter(const VariantRules& rules, std::string fname,
                                     std::string when, int backupCount, bool enableCompress,
                                     const platform::Clock& clock)
    : rules_(rules),
      clock_(clock),
      rec_(std::make_shared<RecordQueue>(
          static_cast<std::size_t>(std::max(rules.queue->buffer_length->load(), 1)))),
      filename_(std::move(fname)),
      when_(std::move(when)),
      backupCount_(backupCount),
      archive_(enableCompress ? rules.rotation->archive : nullptr) {}

TimeFileLogWriter::~TimeFileLogWriter() {
  Close();
  if (file_ >= 0) ::close(file_);
}

void TimeFileLogWriter::LogWrite(RecordRef record) {
  Enqueue(*rules_.queue, *rec_, std::move(record));
}

void TimeFileLogWriter::Close() {
  if (thread_.joinable()) {
    // The end marker waits for room even where log calls would discard, so that
    // everything queued before it is written.
    rec_->Push(nullptr);
    thread_.join();
  }
  rec_->Close();
}

TimeFileLogWriter& TimeFileLogWriter::SetFormat(std::string layout) {
  format_ = std::move(layout);
  return *this;
}

std::int64_t TimeFileLogWriter::now() const { return UnixSeconds(clock_.Now()); }

void TimeFileLogWriter::prepare(const UnitRule& unit) {
  interval_ = unit.interval;
  suffix_ = unit.suffix;
  std::string pattern(unit.pattern);
  // Only compressed backups are counted: the extension goes before the closing "$".
  if (archive_ != nullptr) {
    pattern.insert(pattern.size() - 1, re2::RE2::QuoteMeta(archive_->extension));
  }
  fileFilter_ = std::make_unique<re2::RE2>(pattern);

  // A file left from an earlier run belongs to the period of its last change.
  struct stat status {};
  const std::int64_t t = ::stat(filename_.c_str(), &status) == 0 ? status.st_mtim.tv_sec : now();
  if (rules_.rotation->rollover == RolloverRule::kUnixMultiple) {
    rolloverAt_ = nextMultiple(t);
    firstRollover_ = true;
  } else {
    rolloverAt_ = computeRollover(t);
  }
}

std::int64_t TimeFileLogWriter::nextMultiple(std::int64_t t) const {
  const std::int64_t periods = t >= 0 ? t / interval_ : (t - interval_ + 1) / interval_;
  return (periods + 1) * interval_;
}

std::int64_t TimeFileLogWriter::computeRollover(std::int64_t t) {
  if (rules_.rotation->rollover == RolloverRule::kUnixMultiple) {
    const bool first = firstRollover_;
    firstRollover_ = false;
    if (first || when_ != "MIDNIGHT") return nextMultiple(t);
    return NextLocalMidnight(t);
  }
  if (when_ == "MIDNIGHT") return NextLocalMidnight(t);
  if (when_ == "NEXTHOUR") return NextLocalHour(t);
  return t + interval_;
}

bool TimeFileLogWriter::shouldRollover() const { return now() >= rolloverAt_; }

void TimeFileLogWriter::adjustRolloverAt() {
  const std::int64_t current = now();
  std::int64_t r = computeRollover(current);
  while (r <= current) {
    r = rules_.rotation->rollover == RolloverRule::kUnixMultiple ? nextMultiple(r) : r + interval_;
  }
  rolloverAt_ = r;
}

// The open file stays open until its successor is open: a rotation that fails leaves the
// writer appending to the file it had, and since rolloverAt has not moved, the rotation is
// tried again before the next record.
platform::Result<void> TimeFileLogWriter::intRotate() {
  if (shouldRollover()) {
    if (auto moved = moveToBackup(); !moved) return moved;
  }
  if (backupCount_ > 0) {
    for (const std::string& path : getFilesToDelete()) ::unlink(path.c_str());
  }
  const int fd = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return platform::Fail(platform::ErrnoError("open " + filename_, errno));
  if (file_ >= 0) ::close(file_);
  file_ = fd;
  adjustRolloverAt();
  return {};
}

// An existing backup of the same name (a local hour that repeats, or a restart within the
// period), compressed or not, is never replaced: the current file keeps its name and goes
// on growing.
platform::Result<void> TimeFileLogWriter::moveToBackup() {
  if (!Exists(filename_)) return {};
  const std::string backup =
      baseFilename_ + "." + rules_.rotation->backup_suffix(suffix_, FromUnixSeconds(rolloverAt_ - interval_));
  if (Exists(backup) || (archive_ != nullptr && Exists(backup + std::string(archive_->extension)))) {
    return {};
  }
  if (::rename(baseFilename_.c_str(), backup.c_str()) != 0) {
    const std::string error = platform::ErrnoError("rename " + baseFilename_ + " " + backup, errno).Message();
    return platform::Fail(platform::Sprintf("Rotate: %s\n", error));
  }
  // The rotation is done either way: a backup that could not be compressed stays as it is.
  if (archive_ != nullptr) (void)archive_->compress(backup);
  return {};
}

std::vector<std::string> TimeFileLogWriter::getFilesToDelete() const {
  const std::filesystem::path base(baseFilename_);
  const std::string prefix = base.filename().string() + ".";
  std::vector<std::string> backups;
  std::error_code error;
  for (std::filesystem::directory_iterator it(base.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) &&
        re2::RE2::FullMatch(std::string_view(name).substr(prefix.size()), *fileFilter_)) {
      backups.push_back((base.parent_path() / name).string());
    }
  }
  if (error) {
    PrintToStderr(platform::Sprintf("FileLogWriter(%q): %s\n", filename_, error.message()));
    return {};
  }
  // The fixed-width digit suffixes sort oldest first.
  std::ranges::sort(backups);
  const auto n = static_cast<std::ptrdiff_t>(backups.size());
  if (n < backupCount_) return {};
  backups.resize(static_cast<std::size_t>(n - backupCount_));
  return backups;
}

void TimeFileLogWriter::rotateBeforeRecord() {
  auto rotated = intRotate();
  if (rotated) {
    rotationFailing_ = false;
    return;
  }
  if (!rotationFailing_) report(rotated.error().Message());
  rotationFailing_ = true;
}

void TimeFileLogWriter::append(const LogRecord& record, std::string& lines) const {
  if (record.Binary) {
    lines += *record.Binary;
  } else {
    lines += FormatLogRecord(*rules_.layout, format_, &record);
  }
}

void TimeFileLogWriter::writeOut(std::string& lines) {
  if (lines.empty()) return;
  if (!WriteAll(file_, lines)) report(platform::ErrnoError("write " + filename_, errno).Message());
  lines.clear();
}

void TimeFileLogWriter::report(std::string_view error) const {
  PrintToStderr(platform::Sprintf(rules_.rotation->writer_message, filename_, error));
}

// The lines of each batch the queue hands over go out together, those before a rotation into
// the file they belong to.
void TimeFileLogWriter::run() {
  std::string lines;
  bool ended = false;
  while (!ended) {
    std::deque<RecordRef> batch = rec_->PopAll(kLinger);
    if (batch.empty()) break;
    for (const RecordRef& record : batch) {
      if (record == nullptr) {
        ended = true;
        break;
      }
      if (shouldRollover()) {
        writeOut(lines);
        rotateBeforeRecord();
      }
      append(*record, lines);
      if (lines.size() >= kWriteBytes) writeOut(lines);
    }
    writeOut(lines);
    rec_->MarkDone(batch.size());
  }
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

}  // namespace logengine
