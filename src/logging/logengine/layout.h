#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/logengine/local_time.h"
#include "logging/logengine/log_record.h"

namespace logengine {

// The four date and time texts of the layout codes %t, %d, %T and %D.
struct DateTexts {
  std::string shortTime;
  std::string shortDate;
  std::string longTime;
  std::string longDate;
};

// The date texts of the last formatted time unit, shared by all writers of one variant, so
// they are computed once per unit rather than once per line.
class FormatCache {
 public:
  struct Entry {
    std::int64_t key = 0;
    DateTexts texts;
  };

  std::shared_ptr<const Entry> Current() const;
  void Replace(std::shared_ptr<const Entry> entry);

 private:
  mutable std::mutex formatMutex;
  std::shared_ptr<const Entry> current_;
};

// What the layouts of one variant print.
struct LayoutRules {
  // FormatTime patterns of the codes %t, %d, %T and %D.
  std::string_view short_time;
  std::string_view short_date;
  std::string_view long_time;
  std::string_view long_date;
  // True: %T ends in a dot and the milliseconds without leading zeros, and the date texts
  // are cached per millisecond; false: cached per second.
  bool milliseconds = false;
  // The text of %P; without it %P is no code.
  const std::string& (*process_id)() = nullptr;
  FormatCache* cache = nullptr;
};

// One line of `record` in `layout`, newline included; "<nil>" without a record and an
// empty text for an empty layout.
std::string FormatLogRecord(const LayoutRules& rules, std::string_view layout,
                            const LogRecord* record);

}  // namespace logengine
