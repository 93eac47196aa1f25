#pragma once

// The agent role's JSON log records, made while LogFormat is "JSON".

#include <array>
#include <string>
#include <string_view>

namespace agentlog::logcore {

// The long level names of JSON records, indexed by level.
inline constexpr std::array<std::string_view, 8> levelStrings_formal = {
    "FINEST", "FINE", "DEBUG", "TRACE", "INFO", "WARN", "ERROR", "CRITICAL"};

// One JSON record; every field is text, encoded under its key in this order.
struct LogRecordExtend {
  std::string Version;      // "version"
  std::string Time;         // "time"
  std::string Level;        // "level"
  std::string Hostname;     // "hostname"
  std::string Pid;          // "pid"
  std::string ProgramName;  // "program"
  std::string FileName;     // "filename"
  std::string Lineno;       // "lineno"
  std::string FuncName;     // "func"
  std::string Message;      // "message"
  std::string Tag;          // "tag"
};

// The record as one JSON object and a newline. "<", ">" and "&" are written as \u003c,
// \u003e and \u0026, line breaks as escapes, and bytes that are not UTF-8 as U+FFFD, so
// the line is always one valid line.
std::string EncodeLogRecordExtend(const LogRecordExtend& record);

}  // namespace agentlog::logcore
