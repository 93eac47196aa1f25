/*
 * Turns one log call into the agent role's JSON line. GetLogRecordExtend gathers the call's time,
 * level, host, process id, program, source position, message and tag into a LogRecordExtend.
 * EncodeLogRecordExtend then writes that record as one compact JSON object. The engine's LogRecord
 * it returns has an empty source, the plain message, and the encoded line as its last field.
 * JsonRecords tells callers whether LogFormat selects this path.
 */
#include "logging/agentlog/json_record.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <utility>

#include "logging/agentlog/identity.h"
#include "logging/agentlog/logcore.h"
#include "logging/logengine/local_time.h"
#include "logging/logengine/source.h"

namespace agentlog::logcore {
namespace {

// RFC 3339 with seconds and the local zone's offset, "Z" where the offset is zero.
std::string Rfc3339(std::chrono::system_clock::time_point t) {
  const logengine::LocalTime local = logengine::ToLocal(t);
  std::string text;
  logengine::AppendDigits(text, local.year, 4);
  text.push_back('-');
  logengine::AppendDigits(text, local.month, 2);
  text.push_back('-');
  logengine::AppendDigits(text, local.day, 2);
  text.push_back('T');
  logengine::AppendDigits(text, local.hour, 2);
  text.push_back(':');
  logengine::AppendDigits(text, local.minute, 2);
  text.push_back(':');
  logengine::AppendDigits(text, local.second, 2);
  // With a non-zero offset the text ends in a signed hours:minutes suffix; for example, -19800
  // seconds gives 330 minutes, which prints as "-05:30".
  if (local.utc_offset_seconds == 0) return text + "Z";
  // The sign is written separately, so only the magnitude is split into hours and minutes;
  // leftover seconds below a minute are dropped by the integer division.
  const long minutes = std::labs(local.utc_offset_seconds) / 60;
  text.push_back(local.utc_offset_seconds < 0 ? '-' : '+');
  logengine::AppendDigits(text, static_cast<int>(minutes / 60), 2);
  text.push_back(':');
  logengine::AppendDigits(text, static_cast<int>(minutes % 60), 2);
  return text;
}

std::string_view FormalLevelName(LevelType level) {
  // The table has eight entries indexed by the level's numeric value, so any level outside
  // FINEST..CRITICAL gets "UNKNOWN" instead of an index past its end.
  if (level < FINEST || level > CRITICAL) return "UNKNOWN";
  return levelStrings_formal[static_cast<std::size_t>(level)];
}

}  // namespace

std::string EncodeLogRecordExtend(const LogRecordExtend& record) {
  // Key and field pairs in output order; ordered_json keeps insertion order, so this array fixes
  // the order of the keys in every line.
  const std::pair<const char*, const std::string*> fields[] = {
      {"version", &record.Version},   {"time", &record.Time},
      {"level", &record.Level},       {"hostname", &record.Hostname},
      {"pid", &record.Pid},           {"program", &record.ProgramName},
      {"filename", &record.FileName}, {"lineno", &record.Lineno},
      {"func", &record.FuncName},     {"message", &record.Message},
      {"tag", &record.Tag},
  };
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : fields) object[key] = *value;
  // The indent of -1 gives compact output with line breaks escaped. ensure_ascii false keeps
  // non-ASCII text as UTF-8. The replace handler turns invalid UTF-8 into U+FFFD instead of
  // throwing.
  const std::string json =
      object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  // These three only occur inside the texts, so escaping them keeps the JSON intact.
  std::string line;
  // Only a lower bound: each escaped character adds five bytes beyond the reserve.
  line.reserve(json.size() + 1);
  for (const char c : json) {
    switch (c) {
      case '<': line += "\\u003c"; break;
      case '>': line += "\\u003e"; break;
      case '&': line += "\\u0026"; break;
      default: line.push_back(c);
    }
  }
  line.push_back('\n');
  return line;
}

// Exact, case-sensitive match, so "json" keeps the plain layout.
bool Variant::JsonRecords() { return LogFormat == "JSON"; }

logengine::LogRecord Variant::GetLogRecordExtend(LevelType level,
                                                 std::chrono::system_clock::time_point created,
                                                 const std::source_location& where,
                                                 logengine::MsgAndTag parts) {
  // A line of 0 means the position is unknown; the file then becomes ".", and the line and
  // function are left empty.
  const bool known = where.line() != 0;
  const std::string_view file = known ? logengine::FileBaseName(where.file_name()) : "";
  // Message is copied, not moved, because parts.message is moved into the returned LogRecord after
  // this record is encoded.
  LogRecordExtend record{
      .Version = "1.0",
      .Time = Rfc3339(created),
      .Level = std::string(FormalLevelName(level)),
      .Hostname = hostName(),
      .Pid = LogProcessId(),
      .ProgramName = Program(),
      .FileName = file.empty() ? "." : std::string(file),
      .Lineno = known ? std::to_string(where.line()) : "",
      .FuncName = known ? std::string(logengine::QualifiedFunctionName(where.function_name())) : "",
      .Message = parts.message,
      .Tag = std::move(parts.tag),
  };
  // The empty third argument is the record's source; the JSON line itself carries the position.
  return logengine::LogRecord{level, created, "", std::move(parts.message),
                              EncodeLogRecordExtend(record)};
}

}  // namespace agentlog::logcore
