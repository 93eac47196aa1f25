#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "cfgfile/internal/runes.h"
#include "platform/error.h"
#include "platform/sprintf.h"

namespace cfgfile::types {

// Maps words to values of T, matching them with or without regard to case.
template <class T>
class EnumParser {
 public:
  // type names the values' type in messages.
  EnumParser(std::string type, bool case_match) : type_(std::move(type)), case_match_(case_match) {}

  void AddVals(const std::map<std::string, T>& vals) {
    for (const auto& [word, value] : vals) vals_[normalize(word)] = value;
  }

  platform::Result<T> Parse(std::string_view text) const {
    const std::string word = normalize(text);
    const auto it = vals_.find(word);
    if (it == vals_.end()) return platform::Fail(platform::Sprintf("failed to parse %s %#q", type_, word));
    return it->second;
  }

 private:
  std::string normalize(std::string_view word) const {
    return case_match_ ? std::string(word) : internal::ToLower(word);
  }

  std::string type_;
  bool case_match_;
  std::map<std::string, T, std::less<>> vals_;
};

}  // namespace cfgfile::types
