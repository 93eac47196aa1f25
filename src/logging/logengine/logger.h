#pragma once

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>
#include <utility>

#include "logging/logengine/format_arg.h"
#include "logging/logengine/log_record.h"
#include "logging/logengine/message_rules.h"
#include "logging/logengine/source.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/sprintf.h"

namespace logengine {

// A named set of filters. A logger is filled before any thread logs through it and is not
// changed afterwards, so log calls read it without a lock.
//
// `Variant` supplies the variant's rules:
//   static constexpr MessageRule kMessageRule;
//   static constexpr SourceForm kTextSource;     // position of text records
//   static bool SourceForBytes();                // whether byte-string records get one
// and may supply ready-made lines for text and function-supplied records:
//   static bool JsonRecords();                   // whether they are made now
//   static LogRecord GetLogRecordExtend(LevelType, time_point created,
//                                       const std::source_location&, MsgAndTag);
template <class Variant>
concept HasJsonRecords = requires { Variant::JsonRecords(); };

template <class Variant>
class Logger {
 public:
  explicit Logger(const platform::Clock& clock = platform::SystemClock()) : clock_(&clock) {}

  void AddFilter(std::string name, LevelType level, std::shared_ptr<LogWriter> writer) {
    filters_.insert_or_assign(std::move(name), Filter{level, std::move(writer)});
  }
  const std::unordered_map<std::string, Filter>& filters() const { return filters_; }
  // Whether a record of `level` reaches any writer: what a caller asks before it builds
  // costly arguments.
  bool Enabled(LevelType level) const { return accepts(level); }

  template <class... Args>
  void Debug(FormatArg first, const Args&... args) { logText(DEBUG, first, args...); }
  template <TextProducer F>
  void Debug(F&& produce, std::source_location where = std::source_location::current()) {
    logProduced(DEBUG, produce, where);
  }

  template <class... Args>
  void Trace(FormatArg first, const Args&... args) { logText(TRACE, first, args...); }
  template <TextProducer F>
  void Trace(F&& produce, std::source_location where = std::source_location::current()) {
    logProduced(TRACE, produce, where);
  }

  template <class... Args>
  void Info(FormatArg first, const Args&... args) { logText(INFO, first, args...); }
  template <TextProducer F>
  void Info(F&& produce, std::source_location where = std::source_location::current()) {
    logProduced(INFO, produce, where);
  }
  // A ready-made line, written to files unchanged; an empty one logs nothing.
  void Info(platform::Bytes bytes,
            std::source_location where = std::source_location::current()) {
    if (bytes.data.empty() || !accepts(INFO)) return;
    std::string source = Variant::SourceForBytes() ? SourceText(SourceForm::kFunctionName, where)
                                                   : std::string();
    emit(INFO, std::move(source), std::string(),
         std::string(bytes.data));
  }

  // Warn and Error return an error value carrying the message. It is made even when no
  // filter takes the call, except that a function argument is then not called.
  template <class... Args>
  platform::Error Warn(FormatArg first, const Args&... args) {
    return warnOrError(WARNING, first, args...);
  }
  template <TextProducer F>
  platform::Error Warn(F&& produce, std::source_location where = std::source_location::current()) {
    return platform::Error(logProduced(WARNING, produce, where));
  }

  template <class... Args>
  platform::Error Error(FormatArg first, const Args&... args) {
    return warnOrError(ERROR, first, args...);
  }
  template <TextProducer F>
  platform::Error Error(F&& produce, std::source_location where = std::source_location::current()) {
    return platform::Error(logProduced(ERROR, produce, where));
  }

 private:
  bool accepts(LevelType level) const {
    for (const auto& [name, filter] : filters_) {
      if (filter.Level <= level) return true;
    }
    return false;
  }

  void emit(LevelType level, std::string source, std::string message,
            std::optional<std::string> binary) const {
    emitAt(clock_->Now(), level, std::move(source), std::move(message), std::move(binary));
  }

  void emitAt(std::chrono::system_clock::time_point created, LevelType level, std::string source,
              std::string message, std::optional<std::string> binary) const {
    dispatch(LogRecord{level, created, std::move(source), std::move(message), std::move(binary)});
  }

  void dispatch(LogRecord made) const {
    const RecordRef record = std::make_shared<const LogRecord>(std::move(made));
    for (const auto& [name, filter] : filters_) {
      if (filter.Level <= record->Level) filter.Writer->LogWrite(record);
    }
  }

  template <class... Args>
  void logText(LevelType level, const FormatArg& first, const Args&... args) const {
    if (!accepts(level)) return;
    std::string storage;
    logFormatted(level, first.Format(sizeof...(Args), storage), first.where(), args...);
  }

  // A text record, or the variant's JSON record while it makes them.
  template <class... Args>
  void logFormatted(LevelType level, std::string_view format, const std::source_location& where,
                    const Args&... args) const {
    if constexpr (HasJsonRecords<Variant>) {
      if (Variant::JsonRecords()) {
        MsgAndTag parts = GetMsgAndTag(format, args...);
        dispatch(Variant::GetLogRecordExtend(level, clock_->Now(), where, std::move(parts)));
        return;
      }
    }
    std::string source = SourceText(Variant::kTextSource, where);
    emit(level, std::move(source), TextMessage(Variant::kMessageRule, format, args...),
         std::nullopt);
  }

  // Returns the message, empty when no filter takes the call.
  template <class F>
  std::string logProduced(LevelType level, F& produce, const std::source_location& where) const {
    if (!accepts(level)) return "";
    const auto created = clock_->Now();
    std::string message = produce();
    if constexpr (HasJsonRecords<Variant>) {
      // A JSON file takes only ready-made lines: a formatted one would print the layout
      // name "JSON" in place of the message.
      if (Variant::JsonRecords()) {
        dispatch(Variant::GetLogRecordExtend(level, created, where, MsgAndTag{message, {}}));
        return message;
      }
    }
    emitAt(created, level, SourceText(SourceForm::kFunctionName, where), message, std::nullopt);
    return message;
  }

  template <class... Args>
  platform::Error warnOrError(LevelType level, const FormatArg& first, const Args&... args) const {
    std::string storage;
    const std::string_view format = first.Format(sizeof...(Args), storage);
    if constexpr (Variant::kMessageRule == MessageRule::kExpandWithArguments) {
      // The conversions are processed even without further arguments.
      std::string message = platform::Sprintf(format, args...);
      if (accepts(level)) {
        emit(level, SourceText(Variant::kTextSource, first.where()), message, std::nullopt);
      }
      return platform::Error(std::move(message));
    } else {
      if (accepts(level)) logFormatted(level, format, first.where(), args...);
      return platform::Error(GetMsgAndTag(format, args...).message);
    }
  }

  std::unordered_map<std::string, Filter> filters_;
  const platform::Clock* clock_;
};

}  // namespace logengine
