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

// The show policies of RECORD_FIELDS entries (platform/record_fields.h) for the two above.
struct MaskedField {
  std::string_view operator()(const auto& key) const { return MaskedKey(key.size()); }
};
inline constexpr MaskedField kMasked;
struct RedactedUrlField {
  std::string operator()(std::string_view url) const { return RedactUrl(url); }
};
inline constexpr RedactedUrlField kRedactedUrl;

}  // namespace common
