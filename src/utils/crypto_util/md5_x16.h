#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto_util {

// Sixteen MD5 messages hashed side by side: chaining word w of lane l is words[w][l].
struct Md5LaneStates {
  alignas(64) uint32_t words[4][16];
};

// Hashes `blocks` blocks of 64 bytes of each lane, lane l's contiguous at `data[l]`.
using Md5LaneKernel = void (*)(Md5LaneStates& states, const uint8_t* const (&data)[16], size_t blocks);

// The kernel that runs the sixteen lanes in one AVX-512 register each step, or null when
// this CPU has no AVX-512.
Md5LaneKernel Md5X16Kernel();

}  // namespace crypto_util
