#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// Copies A-Z a-z 0-9 and the bytes in `kept`; writes every other byte as "%" and two
// upper-case hexadecimal digits. The stores' signatures each keep their own set.
std::string PercentEncode(std::string_view text, std::string_view kept);

// Escapes text for a URL query component: a space becomes "+", A-Z a-z 0-9 "-" "_" "." "~"
// stay, and every other byte becomes "%" and two upper-case hexadecimal digits.
std::string QueryEscape(std::string_view s);

// Reverses QueryEscape: "+" reads as a space, "%XX" (either case) as that byte. A "%" not
// followed by two hexadecimal digits fails with `invalid URL escape "%.."`.
Result<std::string> QueryUnescape(std::string_view s);

}  // namespace platform
