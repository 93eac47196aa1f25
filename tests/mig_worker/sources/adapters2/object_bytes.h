#pragma once

#include <cstddef>
#include <string>

namespace worker::testing {

// n bytes that differ from their neighbours, so a part from another offset shows.
inline std::string ObjectBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

}  // namespace worker::testing
