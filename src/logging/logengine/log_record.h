#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "logging/logengine/level.h"

namespace logengine {

// One log event. Made once per accepted call and never changed afterwards, so every
// writer that receives it may read it from its own thread.
struct LogRecord {
  LevelType Level = INFO;
  std::chrono::system_clock::time_point Created;
  std::string Source;
  std::string Message;
  // A ready-made line that file writers write unchanged instead of a formatted one.
  std::optional<std::string> Binary;
};

using RecordRef = std::shared_ptr<const LogRecord>;

// An output of a logger. LogWrite is called from any thread and never waits longer than
// the writer's queue rule allows.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void Close() = 0;
  virtual void LogWrite(RecordRef record) = 0;
};

// One output of a logger: a minimum level and a writer.
struct Filter {
  LevelType Level = INFO;
  std::shared_ptr<LogWriter> Writer;
};

}  // namespace logengine
