#pragma once

// The agent role's logging engine: the shared engine with the agent role's tables.

#include <atomic>
#include <string>
#include <string_view>

#include "logging/logengine/logger.h"
#include "logging/logengine/variant_api.h"

namespace agentlog::logcore {

using logengine::LevelType;
using enum logengine::LevelType;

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
  static const logengine::VariantRules& Rules();
};

using Logger = logengine::Logger<Variant>;

// The engine's operations with this variant's tables: NewConsoleLogWriter,
// NewTimeFileLogWriter, FormatLogRecord, the package-level console logger Global and the
// package-level Error.
using Engine = logengine::VariantApi<Variant>;

// Whether the file writers accept the rotation unit.
bool IsValidWhen(std::string_view when);

}  // namespace agentlog::logcore
