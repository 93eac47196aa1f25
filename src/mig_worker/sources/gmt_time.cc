/*
 * Parses an HTTP date in the fixed form of kLayout into Unix seconds. DateScanner consumes the
 * text one element at a time. On the first mismatch it records an error that quotes the unread
 * text and the layout from that element on. parseGMTToUnix chains the elements with &&, so the
 * scan stops at the first failure, and then checks the clock fields and the calendar date.
 */
#include "mig_worker/sources/gmt_time.h"

#include <array>
#include <chrono>

#include "platform/sprintf.h"

namespace worker {

namespace {

// The element names given to the scanner are substrings of this layout, which lets fail locate
// them in it.
constexpr std::string_view kLayout = "Mon, 02 Jan 2006 15:04:05 GMT";

// Walks the text element by element; the first element that does not fit ends the parse
// with the element and the rest of the text, as a time parser reports it.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text), rest_(text) {}

  bool literal(std::string_view lit, std::string_view element) {
    if (!rest_.starts_with(lit)) return fail(element);
    rest_.remove_prefix(lit.size());
    return true;
  }
  bool digits(size_t count, int& out, std::string_view element) {
    if (rest_.size() < count) return fail(element);
    out = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return fail(element);
      // Exactly count digits are taken, so a year is always four digits and a one-digit day such
      // as "2 Jan" fails.
      out = out * 10 + (c - '0');
    }
    rest_.remove_prefix(count);
    return true;
  }
  template <size_t N>
  bool name(const std::array<std::string_view, N>& names, int& index, std::string_view element) {
    for (size_t i = 0; i < N; ++i) {
      // The first table entry that prefixes the rest wins, and its index becomes the result.
      if (rest_.starts_with(names[i])) {
        index = static_cast<int>(i);
        rest_.remove_prefix(names[i].size());
        return true;
      }
    }
    return fail(element);
  }
  bool atEnd() {
    if (rest_.empty()) return true;
    // Example: "... 10:00:00 GMT x" parses fully but fails here, with " x" as the extra text.
    error_ = platform::Sprintf("parsing time %q: extra text: %q", text_, rest_);
    return false;
  }
  platform::Error outOfRange(std::string_view what) const {
    return platform::Error(platform::Sprintf("parsing time %q: %s out of range", text_, what));
  }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string_view element) {
    // Example: "Mon, 2 Jan 2006 ..." fails at the day element "02". The error quotes "2 Jan 2006
    // ..." as the rest and "02 Jan 2006 15:04:05 GMT" from the layout.
    const size_t at = kLayout.find(element);
    error_ = platform::Sprintf("parsing time %q as %q: cannot parse %q as %q", text_, kLayout, rest_,
                               at == std::string_view::npos ? element : kLayout.substr(at));
    return false;
  }

  std::string_view text_;
  std::string_view rest_;
  std::string error_;
};

}  // namespace

platform::Result<int64_t> parseGMTToUnix(std::string_view text) {
  // Empty text gets its own message, before any element is scanned.
  if (text.empty()) return platform::Fail("time string is empty");
  DateScanner s(text);
  int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  const bool fits = s.name(platform::kHttpDateWeekdays, weekday, "Mon") && s.literal(", ", ", ") && s.digits(2, day, "02") &&
                    s.literal(" ", " ") && s.name(platform::kHttpDateMonths, month, "Jan") && s.literal(" ", " ") &&
                    s.digits(4, year, "2006") && s.literal(" ", " ") && s.digits(2, hour, "15") &&
                    s.literal(":", ":") && s.digits(2, minute, "04") && s.literal(":", ":") &&
                    s.digits(2, second, "05") && s.literal(" GMT", " GMT") && s.atEnd();
  if (!fits) return platform::Fail(s.error());
  if (hour > 23) return platform::Fail(s.outOfRange("hour"));
  if (minute > 59) return platform::Fail(s.outOfRange("minute"));
  if (second > 59) return platform::Fail(s.outOfRange("second"));
  // The month name's table index is used as a zero-based month, hence the + 1.
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month + 1)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects impossible dates such as 31 Apr or 29 Feb 2023, which are reported as "day out of
  // range". The weekday is never checked against the date.
  if (!date.ok()) return platform::Fail(s.outOfRange("day"));
  const auto days = std::chrono::sys_days{date}.time_since_epoch().count();
  // Example: "Thu, 01 Jan 1970 00:00:10 GMT" is day 0 with 10 seconds, giving 10.
  return static_cast<int64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace worker
