#pragma once

#include <string>
#include <string_view>

namespace nuv::util {

// Copies letters, digits and the bytes in kept; writes every other byte as %XX with
// upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text, std::string_view kept);

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ (and '/' unless encodeSlash).
inline std::string UriEncode(std::string_view text, bool encodeSlash) {
  return PercentEncode(text, encodeSlash ? "-_.~" : "-_.~/");
}

}  // namespace nuv::util
