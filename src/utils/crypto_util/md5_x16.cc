#include "utils/crypto_util/md5_x16.h"

// GCC 12's own AVX-512 header warns of the undefined vector it starts shuffles from.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <utility>

#include "utils/crypto_util/md5_rounds.h"

// Built for AVX-512 function by function, so the rest of the program runs on any x86-64; the
// kernel is handed out only where the CPU has it.
#define MD5_X16_TARGET __attribute__((target("avx512f")))

namespace crypto_util {
namespace {

using md5_rounds::kSine;
using md5_rounds::Shift;
using md5_rounds::WordOfStep;

// The four round functions as truth tables of (b, c, d) for vpternlogd.
constexpr int kMixTable[4] = {0xca, 0xe4, 0x96, 0x39};

// Sixteen rows of sixteen words become sixteen columns: word w of every lane in one register.
MD5_X16_TARGET inline void Transpose(__m512i (&r)[16]) {
  __m512i t[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 16; i += 4) {
    r[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    r[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    r[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    r[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 16; i += 8) {
    for (int j = 0; j < 4; ++j) {
      t[i + j] = _mm512_shuffle_i32x4(r[i + j], r[i + j + 4], 0x88);
      t[i + j + 4] = _mm512_shuffle_i32x4(r[i + j], r[i + j + 4], 0xdd);
    }
  }
  for (int j = 0; j < 8; ++j) {
    r[j] = _mm512_shuffle_i32x4(t[j], t[j + 8], 0x88);
    r[j + 8] = _mm512_shuffle_i32x4(t[j], t[j + 8], 0xdd);
  }
}

struct Lanes {
  __m512i a, b, c, d;
};

template <int kStep>
MD5_X16_TARGET inline void Step(Lanes& s, const __m512i (&m)[16]) {
  __m512i t = _mm512_add_epi32(_mm512_add_epi32(s.a, _mm512_set1_epi32(static_cast<int>(kSine[kStep]))),
                               m[WordOfStep(kStep)]);
  // Named constants: unoptimized builds pass the immediates through as written.
  constexpr int kMix = kMixTable[kStep / 16];
  constexpr int kRotate = Shift(kStep);
  t = _mm512_add_epi32(t, _mm512_ternarylogic_epi32(s.b, s.c, s.d, kMix));
  t = _mm512_add_epi32(s.b, _mm512_rol_epi32(t, kRotate));
  s.a = s.d;
  s.d = s.c;
  s.c = s.b;
  s.b = t;
}

template <size_t... kSteps>
MD5_X16_TARGET inline void Steps(Lanes& s, const __m512i (&m)[16], std::index_sequence<kSteps...>) {
  (Step<kSteps>(s, m), ...);
}

MD5_X16_TARGET void HashX16(Md5LaneStates& states, const uint8_t* const (&data)[16], size_t blocks) {
  Lanes s{_mm512_load_si512(states.words[0]), _mm512_load_si512(states.words[1]),
          _mm512_load_si512(states.words[2]), _mm512_load_si512(states.words[3])};
  for (size_t block = 0; block < blocks; ++block) {
    __m512i m[16];
    for (int lane = 0; lane < 16; ++lane) m[lane] = _mm512_loadu_si512(data[lane] + 64 * block);
    Transpose(m);
    const Lanes before = s;
    Steps(s, m, std::make_index_sequence<64>{});
    s.a = _mm512_add_epi32(s.a, before.a);
    s.b = _mm512_add_epi32(s.b, before.b);
    s.c = _mm512_add_epi32(s.c, before.c);
    s.d = _mm512_add_epi32(s.d, before.d);
  }
  _mm512_store_si512(states.words[0], s.a);
  _mm512_store_si512(states.words[1], s.b);
  _mm512_store_si512(states.words[2], s.c);
  _mm512_store_si512(states.words[3], s.d);
}

}  // namespace

Md5LaneKernel Md5X16Kernel() { return __builtin_cpu_supports("avx512f") ? &HashX16 : nullptr; }

}  // namespace crypto_util
