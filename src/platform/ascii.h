#pragma once

namespace platform {

// ASCII letters and digits, whatever the process locale says: URLs, signatures and escapes are
// defined over these bytes.
constexpr bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace platform
