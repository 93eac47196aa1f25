/*
 * Turns one log call into its text line. FormatRecord walks the configured item names in order and
 * appends each rendered piece, using the local-time, level-name and call-site helpers; it skips
 * item names it does not know.
 */
#include "nuv-sdk/util/log/layout.h"

#include <ctime>
#include <string_view>

#include "platform/sprintf.h"

namespace nuv::log {

namespace {

std::string LocalTime(std::chrono::system_clock::time_point time, bool micros) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  std::string out = platform::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (micros) {
    // The microseconds past the whole second that to_time_t kept, printed with six digits.
    const auto fraction = duration_cast<microseconds>(time - system_clock::from_time_t(seconds)).count();
    out += platform::Sprintf(".%06d", fraction);
  }
  return out;
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string_view LevelName(Level level) {
  static constexpr std::string_view kNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL", "PANIC"};
  // Level is unsigned, so only values above PANIC can fall outside the table.
  return level <= PANIC ? kNames[level] : "UNKNOWN";
}

std::vector<std::string> DefaultLogFormat() { return {"level", "ltime", "location", "msg"}; }

std::string ShortFunctionName(const std::source_location& site) {
  std::string_view name = site.function_name();
  // A line of 0 marks a call site with no known location.
  if (name.empty() || site.line() == 0) return "???";
  // "void ns::Type::Method(args) const": keep what lies between the last scope and the
  // parameter list.
  name = name.substr(0, name.find('('));
  // For example, void ns::Type::Method(int) const is first cut to void ns::Type::Method, then to
  // ns::Type::Method, then to Method.
  if (const size_t space = name.rfind(' '); space != std::string_view::npos) name.remove_prefix(space + 1);
  if (const size_t scope = name.rfind("::"); scope != std::string_view::npos) name.remove_prefix(scope + 2);
  return std::string(name);
}

std::string FormatRecord(const std::vector<std::string>& format, Level level,
                         std::chrono::system_clock::time_point time, const std::source_location& site,
                         const std::string& message) {
  std::string line;
  auto add = [&line](const std::string& item) {
    // A space is added only after something has been written, so the line never starts with one.
    if (!line.empty()) line += ' ';
    line += item;
  };
  for (const std::string& item : format) {
    if (item == "msg") {
      add(message);
    } else if (item == "time" || item == "ltime") {
      add(LocalTime(time, item == "ltime"));
    } else if (item == "level") {
      add(platform::Sprintf("[%s]", LevelName(level)));
    } else if (item == "location") {
      const bool known = site.line() != 0 && site.file_name()[0] != '\0';
      add(platform::Sprintf("%s:%d:%s:", known ? BaseName(site.file_name()) : "???", site.line(),
                            ShortFunctionName(site)));
    }
  }
  return line;
}

}  // namespace nuv::log
