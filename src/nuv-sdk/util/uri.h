#pragma once

#include <string>
#include <string_view>

namespace nuv::util {

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ (and '/' unless encodeSlash), as %XX
// with upper-case hexadecimal digits.
std::string UriEncode(std::string_view text, bool encodeSlash);

}  // namespace nuv::util
