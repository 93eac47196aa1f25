/*
 * Renders a record through a layout of %-codes. The four date texts come from the variant's
 * FormatCache, which holds only the entry for the latest second or millisecond, so consecutive
 * lines in one unit share a single computation. Current and Replace swap a shared_ptr under the
 * mutex, so a reader keeps a whole entry even if another thread replaces it meanwhile.
 */
#include "logging/logengine/layout.h"

#include <utility>

#include "logging/logengine/one_line.h"
#include "logging/logengine/time_format.h"

namespace logengine {

std::shared_ptr<const FormatCache::Entry> FormatCache::Current() const {
  std::lock_guard lock(formatMutex);
  return current_;
}

void FormatCache::Replace(std::shared_ptr<const Entry> entry) {
  std::lock_guard lock(formatMutex);
  current_ = std::move(entry);
}

namespace {

DateTexts MakeDateTexts(const LayoutRules& rules, std::chrono::system_clock::time_point t) {
  const LocalTime local = ToLocal(t);
  DateTexts texts{FormatTime(rules.short_time, local), FormatTime(rules.short_date, local),
                  FormatTime(rules.long_time, local), FormatTime(rules.long_date, local)};
  // No zero padding: 7 milliseconds appends ".7", not ".007".
  if (rules.milliseconds) texts.longTime += "." + std::to_string(local.millisecond);
  return texts;
}

// floor rounds times before the epoch down, so each unit keeps one distinct key.
std::int64_t CacheKey(const LayoutRules& rules, std::chrono::system_clock::time_point t) {
  const auto since_epoch = t.time_since_epoch();
  if (rules.milliseconds) {
    return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  }
  return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

// The texts are computed outside the lock; two threads racing on one key make equal
// entries, so whichever replacement lands last is as good as the other.
std::shared_ptr<const FormatCache::Entry> DateTextsFor(const LayoutRules& rules,
                                                       std::chrono::system_clock::time_point t) {
  const std::int64_t key = CacheKey(rules, t);
  auto entry = rules.cache->Current();
  // Cache hit: the line's time falls in the same unit as the last formatted one.
  if (entry && entry->key == key) return entry;
  auto fresh = std::make_shared<const FormatCache::Entry>(
      FormatCache::Entry{key, MakeDateTexts(rules, t)});
  rules.cache->Replace(fresh);
  return fresh;
}

void AppendCode(const LayoutRules& rules, char code, const LogRecord& record,
                const DateTexts& texts, std::string& line) {
  switch (code) {
    case 'T': line += texts.longTime; break;
    case 't': line += texts.shortTime; break;
    case 'D': line += texts.longDate; break;
    case 'd': line += texts.shortDate; break;
    case 'L': line += String(record.Level); break;
    case 'S': AppendOneLine(line, record.Source); break;
    case 'M': AppendOneLine(line, record.Message); break;
    case 'P':
      // Without a process_id function %P prints nothing, and only the text after the code remains.
      if (rules.process_id != nullptr) line += rules.process_id();
      break;
    // An unknown code letter is dropped; its trailing text is still appended by the caller.
    default: break;
  }
}

}  // namespace

std::string FormatLogRecord(const LayoutRules& rules, std::string_view layout,
                            const LogRecord* record) {
  if (record == nullptr) return "<nil>";
  if (layout.empty()) return "";
  const auto texts = DateTextsFor(rules, record->Created);

  // One buffer per thread, reused from line to line.
  thread_local std::string line;
  line.clear();
  // Text before the first % is copied literally; a layout with no % is printed as it is.
  std::size_t percent = layout.find('%');
  line.append(layout.substr(0, percent));
  while (percent != std::string_view::npos) {
    const std::size_t start = percent + 1;
    percent = layout.find('%', start);
    const std::string_view piece = layout.substr(start, percent - start);
    // "%%" gives an empty piece and prints no percent sign. The character after it then becomes a
    // code, so "a%%b" prints only "a".
    if (piece.empty()) continue;
    // For "[%D %T]" the piece "D " appends the long date followed by " ", and the piece "T]"
    // appends the long time followed by "]".
    AppendCode(rules, piece.front(), *record, texts->texts, line);
    line.append(piece.substr(1));
  }
  line.push_back('\n');
  return line;
}

}  // namespace logengine
