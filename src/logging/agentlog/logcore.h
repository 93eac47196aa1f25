#pragma once

// The agent role's logging engine: the shared engine with the agent role's tables.

#include <atomic>
#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "logging/logengine/logger.h"
#include "logging/logengine/variant_api.h"
#include "logging/logengine/writer_registry.h"

namespace agentlog::logcore {

using logengine::LevelType;
using enum logengine::LevelType;
using logengine::GetMsgAndTag;

// Capacity of each writer's queue, read when the writer is created.
inline std::atomic<int> LogBufferLength{1024};
// True: a log call waits while a queue is full; false: the record is discarded.
inline std::atomic<bool> LogWithBlocking{true};
// Whether byte-string records carry the position of their call.
inline std::atomic<bool> EnableSrcForBinLog{true};
// The layout the set-up gives both agent-role files; set before the set-up runs. "JSON"
// makes text and function-supplied log calls build JSON records instead.
inline std::string& LogFormat = *new std::string("[%D %T] [%L] (%S) %M");
// The process id in decimal, printed by the layout code %P.
const std::string& LogProcessId();

struct Variant {
  static constexpr logengine::MessageRule kMessageRule =
      logengine::MessageRule::kMatchConversionCount;
  static constexpr logengine::SourceForm kTextSource = logengine::SourceForm::kFunctionName;
  static bool SourceForBytes() { return EnableSrcForBinLog.load(std::memory_order_relaxed); }
  static const logengine::VariantRules& Rules();
  // Whether LogFormat asks for JSON records (json_record.cc, with the next one).
  static bool JsonRecords();
  // The JSON record of a call made at `where`: Binary holds its line, Message the message.
  static logengine::LogRecord GetLogRecordExtend(LevelType level,
                                                 std::chrono::system_clock::time_point created,
                                                 const std::source_location& where,
                                                 logengine::MsgAndTag parts);
};

using Logger = logengine::Logger<Variant>;

// The engine's operations with this variant's tables: NewConsoleLogWriter,
// NewTimeFileLogWriter, FormatLogRecord, the package-level console logger Global and the
// package-level Error.
using Engine = logengine::VariantApi<Variant>;

// Whether the file writers accept the rotation unit.
bool IsValidWhen(std::string_view when);

// Engine::NewTimeFileLogWriter with the choice to compress: with enableCompress each backup
// becomes a gzip-compressed tar archive of its name plus ".tar.gz".
std::shared_ptr<logengine::TimeFileLogWriter> NewTimeFileLogWriter(
    std::string fname, std::string_view when, int backupCount, bool enableCompress,
    const platform::Clock& clock = platform::SystemClock());

// Every file writer of this variant, in the order of creation, failed ones included.
logengine::WriterRegistry& writersInfo();

}  // namespace agentlog::logcore
