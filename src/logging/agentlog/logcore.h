#pragma once

// The agent role's logging engine: the shared engine with the agent role's tables.

#include <atomic>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "logging/logengine/clock.h"
#include "logging/logengine/console_writer.h"
#include "logging/logengine/global_logger.h"
#include "logging/logengine/level.h"
#include "logging/logengine/logger.h"
#include "logging/logengine/time_file_writer.h"

namespace agentlog::logcore {

using logengine::LevelType;
using enum logengine::LevelType;
using logengine::ConsoleLogWriter;
using logengine::Filter;
using logengine::LogRecord;
using logengine::LogWriter;
using logengine::RecordRef;
using logengine::TimeFileLogWriter;

// Capacity of each writer's queue, read when the writer is created.
inline std::atomic<int> LogBufferLength{1024};
// True: a log call waits while a queue is full; false: the record is discarded.
inline std::atomic<bool> LogWithBlocking{true};
// Whether byte-string records carry the position of their call.
inline std::atomic<bool> EnableSrcForBinLog{true};
// The layout the set-up gives both agent-role files; set before the set-up runs.
inline std::string& LogFormat = *new std::string("[%D %T] [%L] (%S) %M");
// The process id in decimal, printed by the layout code %P.
const std::string& LogProcessId();

struct Variant {
  static constexpr logengine::MessageRule kMessageRule =
      logengine::MessageRule::kMatchConversionCount;
  static constexpr logengine::SourceForm kTextSource = logengine::SourceForm::kFunctionName;
  static bool SourceForBytes() { return EnableSrcForBinLog.load(std::memory_order_relaxed); }
  static const logengine::QueueSettings& Queue();
};

using Logger = logengine::Logger<Variant>;

std::shared_ptr<ConsoleLogWriter> NewConsoleLogWriter();
// Null when the unit is not D, H, M, MIDNIGHT or NEXTHOUR (in any case) or the file cannot
// be set up; the reason is printed to standard error.
std::shared_ptr<TimeFileLogWriter> NewTimeFileLogWriter(
    std::string fname, std::string_view when, int backupCount,
    const logengine::Clock& clock = logengine::SystemClock());
// Whether NewTimeFileLogWriter accepts the unit.
bool IsValidWhen(std::string_view when);
std::string FormatLogRecord(std::string_view layout, const LogRecord* record);

// The package-level console logger.
inline Logger& Global() { return logengine::GlobalLogger<Variant>(); }

template <class... Args>
platform::Error Error(logengine::FormatArg first, const Args&... args) {
  return logengine::PackageError<Variant>(first, args...);
}
template <logengine::TextProducer F>
platform::Error Error(F&& produce, std::source_location where = std::source_location::current()) {
  return logengine::PackageError<Variant>(produce, where);
}

}  // namespace agentlog::logcore
