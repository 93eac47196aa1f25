#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_date.h"
#include "platform/query_escape.h"

// Text forms shared by the services' request signatures.
namespace sourcesdk {

// Percent-encodes every byte except A-Z a-z 0-9 - _ . ~ (and "/" when keep_slash), with
// upper-case hexadecimal digits: the encoding of paths and query components in signed URLs.
inline std::string UriEncode(std::string_view text, bool keep_slash) {
  return platform::PercentEncode(text, keep_slash ? "-_.~/" : "-_.~");
}

// "Wed, 11 May 2022 06:25:19 GMT".
using platform::FormatHttpDate;
// The same layout read back, the month in any case; nullopt when the text is not in it.
std::optional<std::time_t> ParseHttpDate(std::string_view text);
// "20150830T123600Z".
std::string FormatIso8601Basic(std::time_t unix_seconds);

}  // namespace sourcesdk
