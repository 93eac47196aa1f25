#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// The text of a tag argument; other kinds carry no tag.
template <class T>
std::string TagText(const T& value) {
  using Decayed = std::decay_t<T>;
  // A character array is never null: it takes the string_view branch.
  if constexpr (!std::is_array_v<T> && (std::is_same_v<Decayed, const char*> || std::is_same_v<Decayed, char*>)) {
    return value != nullptr ? std::string(value) : std::string();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    return {};
  }
}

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

// A message with the tag that a call may carry as one argument beyond its conversions.
struct MsgAndTag {
  std::string message;
  std::string tag;
};

// The tag rule: no arguments gives the format as written; as many arguments as conversions
// the expansion with all of them; one more the expansion without the last, which becomes
// the tag when it is a text; any other count the format unexpanded. Its message is also
// the text of the error value that the matching-count variant's Warn and Error return.
template <class... Args>
MsgAndTag GetMsgAndTag(std::string_view format, const Args&... args) {
  constexpr std::size_t k = sizeof...(Args);
  if constexpr (k == 0) {
    return {std::string(format), {}};
  } else {
    const std::size_t v = CountConversions(format);
    if (k == v) return {platform::Sprintf(format, args...), {}};
    if (k == v + 1) {
      const auto& last = std::get<k - 1>(std::forward_as_tuple(args...));
      return {SprintfAllButLast(format, args...), TagText(last)};
    }
    return {std::string(format), {}};
  }
}

}  // namespace logengine
