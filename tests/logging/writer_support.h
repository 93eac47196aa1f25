#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "logging/agentlog/logcore.h"
#include "logging/logengine/time_file_writer.h"
#include "logging/workerlog/logcore.h"

namespace logtest {

// Both variants' file writer constructors share one signature.
using WriterFactory = std::shared_ptr<logengine::TimeFileLogWriter> (*)(std::string,
                                                                         std::string_view, int,
                                                                         const platform::Clock&);
inline constexpr WriterFactory kWorkerWriter = &workerlog::logcore::Engine::NewTimeFileLogWriter;
inline constexpr WriterFactory kAgentWriter = &agentlog::logcore::Engine::NewTimeFileLogWriter;

// Hands the writer a text record with the message.
inline void Log(logengine::TimeFileLogWriter& writer, std::string message) {
  writer.LogWrite(std::make_shared<const logengine::LogRecord>(
      logengine::LogRecord{logengine::INFO, {}, "", std::move(message), std::nullopt}));
}

}  // namespace logtest
