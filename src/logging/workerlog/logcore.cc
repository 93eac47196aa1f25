#include "logging/workerlog/logcore.h"

#include <unistd.h>

#include <algorithm>

#include "logging/workerlog/strftime.h"

namespace workerlog::logcore {
namespace {

const logengine::FileWriterRules& FileRules() {
  static const auto* rules = [] {
    auto* layout = new logengine::LayoutRules{
        .short_time = "%H:%M:%S",
        .short_date = "%m/%d/%y",
        .long_time = "%H:%M:%S",
        .long_date = "%Y-%m-%d",
        .milliseconds = true,
        .process_id = nullptr,
        .cache = new logengine::FormatCache,
    };
    auto* rotation = new logengine::RotationRules{
        .hourly = {3600, "%Y%m%d%H", R"(^\d{10}$)"},
        .next_hour_is_hourly = false,
        .refuse_unknown_units = false,
        .rollover = logengine::RolloverRule::kUnixMultiple,
        .writer_message = "FileLogWriter(%q): %s\n",
        .backup_suffix = &strftime::Format,
    };
    return new logengine::FileWriterRules{&Variant::Queue(), layout, rotation};
  }();
  return *rules;
}

}  // namespace

const logengine::QueueSettings& Variant::Queue() {
  static const logengine::QueueSettings settings{&LogBufferLength, &LogWithBlocking};
  return settings;
}

std::shared_ptr<ConsoleLogWriter> NewConsoleLogWriter() {
  return std::make_shared<ConsoleLogWriter>(
      Variant::Queue(), static_cast<std::size_t>(std::max(LogBufferLength.load(), 1)),
      STDOUT_FILENO);
}

std::shared_ptr<TimeFileLogWriter> NewTimeFileLogWriter(std::string fname, std::string_view when,
                                                        int backupCount,
                                                        const logengine::Clock& clock) {
  return TimeFileLogWriter::New(FileRules(), std::move(fname), when, backupCount, clock);
}

std::string FormatLogRecord(std::string_view layout, const LogRecord* record) {
  return logengine::FormatLogRecord(*FileRules().layout, layout, record);
}

}  // namespace workerlog::logcore
