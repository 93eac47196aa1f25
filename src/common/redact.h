#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// What a dump shows of a key field: whether it is set, never its bytes.
std::string_view MaskedKey(size_t length);

// A source URL without its user information, query and fragment, which may carry
// credentials or signatures.
std::string RedactUrl(std::string_view url);

}  // namespace common
