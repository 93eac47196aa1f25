#include "utils/crypto_util/md5.h"

#include <bit>
#include <cstring>
#include <utility>

#include "utils/crypto_util/md5_rounds.h"

namespace crypto_util {
namespace {

static_assert(std::endian::native == std::endian::little, "MD5 words are read as they lie in memory");

using md5_rounds::kSine;
using md5_rounds::Shift;
using md5_rounds::WordOfStep;

// a + the step's constant and word + the round function of (b, c, d), summed so that what
// depends on b, the word the step before just made, comes last: the part of the function
// that needs only c and d is ready early.
template <int kStep>
inline uint32_t Sum(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* m) {
  const uint32_t early = a + kSine[kStep] + m[WordOfStep(kStep)];
  if constexpr (kStep < 16) return early + (d ^ (b & (c ^ d)));
  else if constexpr (kStep < 32) return early + (c & ~d) + (b & d);  // the two terms share no bit
  else if constexpr (kStep < 48) return early + (b ^ (c ^ d));
  else return early + (c ^ (b | ~d));
}

template <int kStep>
inline void Step(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m) {
  const uint32_t t = Sum<kStep>(a, b, c, d, m);
  a = d;
  d = c;
  c = b;
  b += (t << Shift(kStep)) | (t >> (32 - Shift(kStep)));
}

template <size_t... kSteps>
inline void Steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m,
                  std::index_sequence<kSteps...>) {
  (Step<kSteps>(a, b, c, d, m), ...);
}

}  // namespace

void Md5Blocks(Md5State& state, const uint8_t* data, size_t blocks) {
  auto [a, b, c, d] = state.words;
  for (size_t i = 0; i < blocks; ++i, data += kMd5BlockBytes) {
    uint32_t m[16];
    std::memcpy(m, data, sizeof m);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    Steps(a, b, c, d, m, std::make_index_sequence<64>{});
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state.words = {a, b, c, d};
}

Md5Digest Md5Finish(Md5State state, const uint8_t* tail, uint64_t total_bytes) {
  // The tail, the 0x80 marker, zeros, and the message's length in bits: one or two blocks.
  uint8_t last[2 * kMd5BlockBytes] = {};
  const size_t tail_bytes = total_bytes % kMd5BlockBytes;
  std::memcpy(last, tail, tail_bytes);
  last[tail_bytes] = 0x80;
  const size_t blocks = tail_bytes < kMd5BlockBytes - 8 ? 1 : 2;
  const uint64_t bits = total_bytes * 8;
  std::memcpy(last + blocks * kMd5BlockBytes - 8, &bits, sizeof bits);
  Md5Blocks(state, last, blocks);
  Md5Digest digest;
  std::memcpy(digest.data(), state.words.data(), digest.size());
  return digest;
}

}  // namespace crypto_util
