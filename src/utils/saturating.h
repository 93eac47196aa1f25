/*
 * Add, subtract and multiply on int64_t that return the nearest limit instead of overflowing,
 * using the compiler's overflow-checking builtins.
 */
#pragma once

#include <cstdint>
#include <limits>

namespace utils {

// int64 arithmetic that clamps to the type's range instead of overflowing.
constexpr int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // An overflowing sum has the sign of b: max + 1 gives max.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

constexpr int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    // a - b overflows upward only when b is negative.
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return difference;
}

constexpr int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    // Equal signs mean a positive true product: min * -1 gives max.
    return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return product;
}

}  // namespace utils
