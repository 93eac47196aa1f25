#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/sprintf.h"

namespace logengine {

// How a variant turns a text format and its further arguments into a message.
enum class MessageRule {
  // No further arguments: the format as written; otherwise the expansion with all of them.
  kExpandWithArguments,
  // Counts the format's conversions: no arguments gives the format as written, as many
  // arguments as conversions the expansion with all, any other count the expansion with
  // all but the last.
  kMatchConversionCount,
};

// The "%" signs of the format minus two for each non-overlapping "%%".
std::size_t CountConversions(std::string_view format);

// The expansion with every argument but the last.
template <class... Args>
std::string SprintfAllButLast(std::string_view format, const Args&... args) {
  static_assert(sizeof...(Args) > 0);
  const auto all = std::forward_as_tuple(args...);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return platform::Sprintf(format, std::get<I>(all)...);
  }(std::make_index_sequence<sizeof...(Args) - 1>());
}

template <class... Args>
std::string TextMessage(MessageRule rule, std::string_view format, const Args&... args) {
  constexpr std::size_t k = sizeof...(Args);
  if constexpr (k == 0) {
    return std::string(format);
  } else {
    if (rule == MessageRule::kExpandWithArguments || CountConversions(format) == k) {
      return platform::Sprintf(format, args...);
    }
    return SprintfAllButLast(format, args...);
  }
}

// The message part of the tag rule, which gives the text of the error value that the
// matching-count variant's Warn and Error return: as the
// message, except that a count that is neither the conversions nor one more leaves the
// format unexpanded.
template <class... Args>
std::string TagRuleMessage(std::string_view format, const Args&... args) {
  constexpr std::size_t k = sizeof...(Args);
  if constexpr (k == 0) {
    return std::string(format);
  } else {
    const std::size_t v = CountConversions(format);
    if (k == v) return platform::Sprintf(format, args...);
    if (k == v + 1) return SprintfAllButLast(format, args...);
    return std::string(format);
  }
}

}  // namespace logengine
