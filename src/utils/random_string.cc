#include "utils/random_string.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace utils {
namespace {

// Fills out with bytes of the kernel's random source; getrandom waits only until the source
// is seeded, once after boot.
void RandomBytes(std::array<unsigned char, 64>& out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
    if (n < 0 && errno != EINTR) break;
  }
}

}  // namespace

std::string GenRandomString(int n) {
  // The last character of the alphabet is never drawn: the draw covers the first 61.
  static constexpr std::string_view kAlphabet =
      "1234567890abcdefghijklmnopqistuvwxyzABCDEFGHIJKLMNOPQISTUVWXYZ";
  constexpr unsigned kDrawn = kAlphabet.size() - 1;
  // Bytes at or above the last multiple of the alphabet's size are dropped, so every
  // character has the same chance.
  constexpr unsigned kUsable = 256 / kDrawn * kDrawn;

  const size_t count = n < 1 ? 1 : static_cast<size_t>(n);
  std::string out;
  out.reserve(count);
  std::array<unsigned char, 64> bytes{};
  while (out.size() < count) {
    RandomBytes(bytes);
    for (unsigned char b : bytes) {
      if (b < kUsable && out.size() < count) out.push_back(kAlphabet[b % kDrawn]);
    }
  }
  return out;
}

}  // namespace utils
