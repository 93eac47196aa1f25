#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logging/logengine/layout.h"
#include "logging/logengine/log_record.h"
#include "logging/logengine/queue_settings.h"
#include "logging/logengine/rotation_rules.h"
#include "logging/logengine/writer_registry.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace re2 {
class RE2;
}

namespace logengine {

// The tables and settings of one variant, which its writers and layouts follow.
struct VariantRules {
  const QueueSettings* queue = nullptr;
  const LayoutRules* layout = nullptr;
  const RotationRules* rotation = nullptr;
  // Where the variant lists its file writers; none where it keeps no list.
  WriterRegistry* registry = nullptr;
};

// Appends formatted lines to a file from its own thread, renames the file to a dated
// backup at the end of each period and keeps at most `backupCount` backups. With
// `enableCompress`, where the variant can, each backup is compressed and only the
// compressed backups are counted and pruned.
class TimeFileLogWriter final : public LogWriter {
 public:
  // The writer with its file open and its thread running, or null when the file cannot be
  // set up (the reason is printed to standard error).
  static std::shared_ptr<TimeFileLogWriter> New(const VariantRules& rules, std::string fname,
                                                std::string_view when, int backupCount,
                                                const platform::Clock& clock, bool enableCompress = false);
  ~TimeFileLogWriter() override;

  void LogWrite(RecordRef record) override;
  // Writes what is queued, then closes the file and ends the thread.
  void Close() override;
  // Replaces the layout; called before the writer is handed to any logger.
  TimeFileLogWriter& SetFormat(std::string layout);

 private:
  TimeFileLogWriter(const VariantRules& rules, std::string fname, std::string when,
                    int backupCount, bool enableCompress, const platform::Clock& clock);

  std::int64_t now() const;
  void prepare(const UnitRule& unit);
  std::int64_t computeRollover(std::int64_t t);
  std::int64_t nextMultiple(std::int64_t t) const;
  bool shouldRollover() const;
  void adjustRolloverAt();
  platform::Result<void> intRotate();
  platform::Result<void> moveToBackup();
  std::vector<std::string> getFilesToDelete() const;
  void rotateBeforeRecord();
  void append(const LogRecord& record, std::string& lines) const;
  void writeOut(std::string& lines);
  void report(std::string_view error) const;
  void run();

  const VariantRules& rules_;
  const platform::Clock& clock_;
  std::shared_ptr<RecordQueue> rec_;
  std::string filename_;
  std::string baseFilename_;
  int file_ = -1;
  std::string format_ = "[%D %T] [%L] (%S) %M";
  std::string when_;
  int backupCount_;
  // The compression of backups; none when the writer keeps them as they are.
  const ArchiveRule* archive_;
  std::int64_t interval_ = 0;
  std::string suffix_;
  std::unique_ptr<re2::RE2> fileFilter_;
  std::int64_t rolloverAt_ = 0;
  bool firstRollover_ = false;
  // Set while rotations keep failing, so a failure is reported once, not once per record.
  bool rotationFailing_ = false;
  std::thread thread_;
};

}  // namespace logengine
