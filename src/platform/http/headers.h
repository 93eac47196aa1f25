#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// True when name is a non-empty HTTP token (the characters a header name may hold).
bool IsValidHeaderName(std::string_view name);
// True when value holds no CR, LF or NUL, so it cannot end the header line early.
bool IsValidHeaderValue(std::string_view value);

// Header lines of an answer: names as received, several values per name, lookup by name
// without regard to case.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  void Add(std::string name, std::string value);
  // First value stored under name (any case), empty when there is none.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace platform::http
