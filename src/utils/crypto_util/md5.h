#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crypto_util {

using Md5Digest = std::array<uint8_t, 16>;

// The running state of one MD5 message: its four chaining words.
struct Md5State {
  std::array<uint32_t, 4> words = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};

inline constexpr size_t kMd5BlockBytes = 64;

// Hashes `blocks` whole blocks of 64 bytes at `data` into `state`.
void Md5Blocks(Md5State& state, const uint8_t* data, size_t blocks);
// The digest of a message of `total_bytes` whose whole blocks are in `state` and whose last
// `total_bytes % 64` bytes start at `tail`.
Md5Digest Md5Finish(Md5State state, const uint8_t* tail, uint64_t total_bytes);

}  // namespace crypto_util
