#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakes {

// Query parameters in the order they came on the wire, already percent-decoded.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

std::string AsciiLower(std::string_view s);

// Unix seconds as UTC text in a strftime format.
std::string UtcText(int64_t seconds, const char* format);

// The value of the first parameter of that name; null when there is none.
const std::string* FindQueryParam(const QueryParams& params, std::string_view name);

}  // namespace fakes
