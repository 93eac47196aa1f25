#pragma once

#include <string>
#include <string_view>

#include "platform/query_escape.h"

namespace nuv::util {

using platform::PercentEncode;

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ (and '/' unless encodeSlash).
inline std::string UriEncode(std::string_view text, bool encodeSlash) {
  return PercentEncode(text, encodeSlash ? "-_.~" : "-_.~/");
}

}  // namespace nuv::util
