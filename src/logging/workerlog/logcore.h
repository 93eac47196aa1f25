#pragma once

// The worker role's logging engine: the shared engine with the worker role's tables.

#include <atomic>
#include <string>

#include "logging/logengine/logger.h"
#include "logging/logengine/variant_api.h"

namespace workerlog::logcore {

using logengine::LevelType;
using enum logengine::LevelType;

// Capacity of each writer's queue, read when the writer is created.
inline std::atomic<int> LogBufferLength{1024};
// True: a log call waits while a queue is full; false: the record is discarded.
inline std::atomic<bool> LogWithBlocking{true};

struct Variant {
  static constexpr logengine::MessageRule kMessageRule =
      logengine::MessageRule::kExpandWithArguments;
  static constexpr logengine::SourceForm kTextSource = logengine::SourceForm::kFileBaseName;
  static bool SourceForBytes() { return true; }
  static const logengine::VariantRules& Rules();
};

using Logger = logengine::Logger<Variant>;

// The engine's operations with this variant's tables: NewConsoleLogWriter,
// NewTimeFileLogWriter, FormatLogRecord, the package-level console logger Global and the
// package-level Error.
using Engine = logengine::VariantApi<Variant>;

}  // namespace workerlog::logcore
