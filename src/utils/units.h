#pragma once

#include <cstdint>
#include <limits>

namespace utils {

namespace units_detail {
constexpr int64_t SaturatingMul(int64_t n, int64_t factor) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (n > kMax / factor) return kMax;
  if (n < kMin / factor) return kMin;
  return n * factor;
}
}  // namespace units_detail

// Mbit/s of the configuration to bytes per second (n * 1048576 / 8), saturating at the
// int64 range so an absurd setting becomes "unlimited" instead of a negative budget.
constexpr int64_t UnitOfMb2B(int64_t n) { return units_detail::SaturatingMul(n, 1048576 / 8); }

// GiB of the configuration to bytes, saturating like UnitOfMb2B.
constexpr int64_t UnitOfGB2B(int64_t n) { return units_detail::SaturatingMul(n, 1073741824); }

}  // namespace utils
