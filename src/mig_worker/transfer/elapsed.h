#pragma once

#include <chrono>
#include <cstdint>

namespace worker {

// Whole milliseconds since `start`, for the cost figures of the log lines.
inline int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace worker
