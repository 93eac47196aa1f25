#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace agent {

// Standard Base64 with padding, as byte fields travel in the master's JSON.
std::string Base64Encode(const std::vector<uint8_t>& bytes);

// The reverse; padding required, line breaks ignored, anything else outside the alphabet
// fails with "illegal base64 data at input byte N".
platform::Result<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace agent
