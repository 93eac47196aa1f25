#pragma once

#include <cstdint>

#include "utils/saturating.h"

namespace utils {

// Mbit/s of the configuration to bytes per second (n * 1048576 / 8), saturating at the
// int64 range so an absurd setting becomes "unlimited" instead of a negative budget.
constexpr int64_t UnitOfMb2B(int64_t n) { return SaturatingMul(n, 1048576 / 8); }

// GiB of the configuration to bytes, saturating like UnitOfMb2B.
constexpr int64_t UnitOfGB2B(int64_t n) { return SaturatingMul(n, 1073741824); }

}  // namespace utils
