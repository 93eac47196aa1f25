#pragma once

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "logging/logengine/console_writer.h"
#include "logging/logengine/format_arg.h"
#include "logging/logengine/layout.h"
#include "logging/logengine/logger.h"
#include "logging/logengine/time_file_writer.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/sprintf.h"

namespace logengine {

// The operations each variant offers, made from its tables. `Variant` supplies, besides
// what Logger needs,
//   static const VariantRules& Rules();
template <class Variant>
struct VariantApi {
  static std::shared_ptr<ConsoleLogWriter> NewConsoleLogWriter() {
    const QueueSettings& queue = *Variant::Rules().queue;
    return std::make_shared<ConsoleLogWriter>(
        queue, static_cast<std::size_t>(std::max(queue.buffer_length->load(), 1)), STDOUT_FILENO);
  }

  // Null when the file cannot be set up or the variant refuses the unit; the reason is
  // printed to standard error.
  static std::shared_ptr<TimeFileLogWriter> NewTimeFileLogWriter(
      std::string fname, std::string_view when, int backupCount,
      const platform::Clock& clock = platform::SystemClock()) {
    return TimeFileLogWriter::New(Variant::Rules(), std::move(fname), when, backupCount, clock);
  }

  static std::string FormatLogRecord(std::string_view layout, const LogRecord* record) {
    return logengine::FormatLogRecord(*Variant::Rules().layout, layout, record);
  }

  // The package-level console logger: one "stdout" filter at DEBUG, whose queue keeps the
  // initial capacity of 1024 whatever the variant's setting becomes later. Made on first
  // use and never destroyed.
  static Logger<Variant>& Global() {
    static Logger<Variant>* global = [] {
      auto* logger = new Logger<Variant>;
      logger->AddFilter("stdout", DEBUG,
                        std::make_shared<ConsoleLogWriter>(*Variant::Rules().queue, 1024,
                                                           STDOUT_FILENO));
      return logger;
    }();
    return *global;
  }

  // The package-level Error: logs at ERROR on Global and returns an error value carrying
  // the expansion of the format with all further arguments.
  template <class... Args>
  static platform::Error Error(FormatArg first, const Args&... args) {
    Global().Error(first, args...);
    std::string storage;
    return platform::Error(platform::Sprintf(first.Format(sizeof...(Args), storage), args...));
  }
  template <TextProducer F>
  static platform::Error Error(F&& produce,
                               std::source_location where = std::source_location::current()) {
    return Global().Error(produce, where);
  }
};

}  // namespace logengine
