#pragma once

// The SDK's diagnostic calls, all on DefaultLogger():
//   log::Warn("retry for bad gateway(502)");           values joined with spaces, one line
//   log::Infof("send http request: %v\n", request);    a format and its values
// Nothing is formatted unless the logger has an output for the level.

#include <source_location>
#include <string>
#include <string_view>

#include "nuv-sdk/util/log/levels.h"
#include "nuv-sdk/util/log/logger.h"
#include "platform/sprintf.h"

namespace nuv::log {

// A text that opens a record (a format, or the first of the values) with the call site that
// passed it.
struct Format {
  Format(const char* text, std::source_location site = std::source_location::current())
      : text(text), site(site) {}
  Format(const std::string& text, std::source_location site = std::source_location::current())
      : text(text), site(site) {}
  std::string_view text;
  std::source_location site;
};

namespace internal {

// Every record is one line: a message without a final newline gets one.
inline std::string Terminated(std::string message) {
  if (message.empty() || message.back() != '\n') message += '\n';
  return message;
}

template <class... Args>
void Logf(Level level, const Format& format, const Args&... values) {
  Logger& logger = DefaultLogger();
  if (!logger.Enabled(level)) return;
  logger.Log(level, format.site, Terminated(platform::Sprintf(format.text, values...)));
}

template <class... Args>
void LogValues(Level level, const Format& first, const Args&... rest) {
  Logger& logger = DefaultLogger();
  if (!logger.Enabled(level)) return;
  std::string joined(first.text);
  ((joined += " " + platform::Sprintf("%v", rest)), ...);
  logger.Log(level, first.site, platform::Sprintf("%s\n", joined));
}

}  // namespace internal

// A format and its values.
template <class... Args>
void Debugf(const Format& format, const Args&... values) { internal::Logf(DEBUG, format, values...); }
template <class... Args>
void Infof(const Format& format, const Args&... values) { internal::Logf(INFO, format, values...); }
template <class... Args>
void Warnf(const Format& format, const Args&... values) { internal::Logf(WARN, format, values...); }
template <class... Args>
void Errorf(const Format& format, const Args&... values) { internal::Logf(ERROR, format, values...); }
template <class... Args>
void Fatalf(const Format& format, const Args&... values) { internal::Logf(FATAL, format, values...); }

// A text and further values, each in its default text form, joined with single spaces.
// Fatal only logs: it never stops the process.
template <class... Args>
void Debug(const Format& first, const Args&... rest) { internal::LogValues(DEBUG, first, rest...); }
template <class... Args>
void Info(const Format& first, const Args&... rest) { internal::LogValues(INFO, first, rest...); }
template <class... Args>
void Warn(const Format& first, const Args&... rest) { internal::LogValues(WARN, first, rest...); }
template <class... Args>
void Error(const Format& first, const Args&... rest) { internal::LogValues(ERROR, first, rest...); }
template <class... Args>
void Fatal(const Format& first, const Args&... rest) { internal::LogValues(FATAL, first, rest...); }

}  // namespace nuv::log
