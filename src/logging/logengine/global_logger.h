#pragma once

#include <unistd.h>

#include <memory>
#include <source_location>
#include <string>

#include "logging/logengine/console_writer.h"
#include "logging/logengine/format_arg.h"
#include "logging/logengine/logger.h"
#include "platform/error.h"
#include "platform/sprintf.h"

namespace logengine {

// The package-level console logger of a variant: one "stdout" filter at DEBUG. Its queue
// keeps the initial capacity of 1024 whatever the variant's setting becomes later. Made on
// first use and never destroyed. `Variant` also supplies
//   static const QueueSettings& Queue();
template <class Variant>
Logger<Variant>& GlobalLogger() {
  static Logger<Variant>* global = [] {
    auto* logger = new Logger<Variant>;
    logger->AddFilter("stdout", DEBUG,
                      std::make_shared<ConsoleLogWriter>(Variant::Queue(), 1024, STDOUT_FILENO));
    return logger;
  }();
  return *global;
}

// The package-level Error: logs at ERROR on the console logger and returns an error value
// carrying the expansion of the format with all further arguments.
template <class Variant, class... Args>
platform::Error PackageError(FormatArg first, const Args&... args) {
  GlobalLogger<Variant>().Error(first, args...);
  std::string storage;
  return platform::Error(platform::Sprintf(first.Format(sizeof...(Args), storage), args...));
}

template <class Variant, TextProducer F>
platform::Error PackageError(F&& produce,
                             std::source_location where = std::source_location::current()) {
  return GlobalLogger<Variant>().Error(produce, where);
}

}  // namespace logengine
