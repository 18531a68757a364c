// AVX2 paths of the conversion routines. Every lane does the same IEEE
// single-precision operations as the scalar path, in the same order: vdivps
// and vmulps round like divss and mulss, and vcvttps2dq truncates toward zero
// and gives INT32_MIN for NaN and out-of-range values, exactly what
// truncate_to_i32 defines. Tails run through the scalar per-element helpers.
#include <immintrin.h>

#include <cstring>

#include "core/kernels.hpp"

namespace palvex {
namespace {

// Eight codes as 32-bit lanes holding their low 16 bits.
inline __m256i codes8(__m256 v, __m256 max, __m256 factor) {
  const __m256 q = _mm256_div_ps(v, max);
  const __m256 p = _mm256_mul_ps(q, factor);
  return _mm256_and_si256(_mm256_cvttps_epi32(p), _mm256_set1_epi32(0xFFFF));
}

template <int kFullScale>
void map_ad(uint16_t* ad, const float* volt, float max, int32_t n) {
  const __m256 vmax = _mm256_set1_ps(max);
  const __m256 factor = _mm256_set1_ps(static_cast<float>(kFullScale));
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = codes8(_mm256_loadu_ps(volt + i), vmax, factor);
    const __m256i b = codes8(_mm256_loadu_ps(volt + i + 8), vmax, factor);
    // Lanes are 0..65535, so the unsigned saturation keeps them; the pack
    // interleaves 128-bit halves, the permute restores the order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ad + i), packed);
  }
  for (; i < n; ++i) ad[i] = voltage_to_code<kFullScale>(volt[i], max);
}

void code_range(const uint16_t* in, int32_t n, uint16_t* lo, uint16_t* hi) {
  uint16_t mn = in[0], mx = in[0];
  int32_t i = 0;
  if (n >= 16) {
    __m256i vmn = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    __m256i vmx = vmn;
    for (i = 16; i + 16 <= n; i += 16) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      vmn = _mm256_min_epu16(vmn, v);
      vmx = _mm256_max_epu16(vmx, v);
    }
    const __m128i mn4 = _mm_min_epu16(_mm256_castsi256_si128(vmn), _mm256_extracti128_si256(vmn, 1));
    const __m128i mx4 = _mm_max_epu16(_mm256_castsi256_si128(vmx), _mm256_extracti128_si256(vmx, 1));
    mn = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(mn4)));
    // max(x) = ~min(~x)
    mx = static_cast<uint16_t>(~_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(mx4, _mm_set1_epi16(-1)))));
  }
  for (; i < n; ++i) {
    if (in[i] < mn) mn = in[i];
    if (in[i] > mx) mx = in[i];
  }
  *lo = mn;
  *hi = mx;
}

// Unsigned 16-bit x < y, lane by lane (AVX2 compares only signed).
inline __m256i lt_epu16(__m256i x, __m256i y) {
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
  return _mm256_cmpgt_epi16(_mm256_xor_si256(y, flip), _mm256_xor_si256(x, flip));
}

inline uint32_t lanes_set(__m256i mask) {
  return static_cast<uint32_t>(__builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(mask)))) / 2;
}

// Counting the codes of one range [a, a + w) of range_counts, as in the
// AVX-512 path: few lanes in the range take one increment each; many lanes
// (runs of equal codes) are collapsed code by code with one compare, the
// last such code staying "hot" in a register, so equal codes never serialise
// on one counter lane by lane. Masks hold two bits per 16-bit lane (from
// movemask_epi8).
constexpr int kDenseLanes = 4;  // more lanes than this take the collapsing route

struct HotCode {
  uint32_t a;
  uint32_t* fine;
  uint32_t code;  // in [a, a + w)
  uint32_t count;
  __m256i codes;

  HotCode(uint32_t a_, uint32_t* fine_)
      : a(a_), fine(fine_), code(a_), count(0), codes(_mm256_set1_epi16(static_cast<short>(a_))) {}

  // Counts the lanes of m holding the hot code or any code that fills more
  // than kDenseLanes lanes; returns the lanes left.
  uint32_t collapse(uint32_t m, __m256i v, const uint16_t* in) {
    const uint32_t hot = m & static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, codes)));
    count += static_cast<uint32_t>(__builtin_popcount(hot)) / 2;
    m &= ~hot;
    while (__builtin_popcount(m) > 2 * kDenseLanes) {
      const uint32_t c = in[__builtin_ctz(m) >> 1];
      const __m256i cv = _mm256_set1_epi16(static_cast<short>(c));
      const uint32_t eq = m & static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, cv)));
      m &= ~eq;
      fine[code - a] += count;
      code = c;
      count = static_cast<uint32_t>(__builtin_popcount(eq)) / 2;
      codes = cv;
    }
    return m;
  }

  void finish() const {
    if (count != 0) fine[code - a] += count;  // an empty range 2 has no entry to add 0 to
  }
};

void range_counts(const uint16_t* in, int32_t n, uint32_t a1, uint32_t w1, uint32_t a2, uint32_t w2, uint32_t* fine,
                  uint32_t* below1, uint32_t* above2) {
  std::memset(fine, 0, (w1 + w2) * sizeof(uint32_t));
  uint32_t* const fine2 = fine + w1;
  const __m256i va1 = _mm256_set1_epi16(static_cast<short>(a1));
  const __m256i vw1 = _mm256_set1_epi16(static_cast<short>(w1));
  const __m256i va2 = _mm256_set1_epi16(static_cast<short>(a2));
  const __m256i vw2 = _mm256_set1_epi16(static_cast<short>(w2));
  const __m256i last = _mm256_set1_epi16(static_cast<short>(a2 + w2 - 1));  // last code counted (a2 + w2 >= 1)
  HotCode hot1(a1, fine), hot2(a2, fine2);
  uint64_t below = 0, above = 0;
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    below += lanes_set(lt_epu16(v, va1));
    above += lanes_set(lt_epu16(last, v));
    // v - a < w as unsigned 16-bit: v in [a, a + w)
    uint32_t m1 = static_cast<uint32_t>(_mm256_movemask_epi8(lt_epu16(_mm256_sub_epi16(v, va1), vw1)));
    uint32_t m2 = static_cast<uint32_t>(_mm256_movemask_epi8(lt_epu16(_mm256_sub_epi16(v, va2), vw2)));
    if (__builtin_popcount(m1) > 2 * kDenseLanes) m1 = hot1.collapse(m1, v, in + i);
    if (__builtin_popcount(m2) > 2 * kDenseLanes) m2 = hot2.collapse(m2, v, in + i);
    if ((m1 | m2) == 0) continue;  // most vectors of a spread frame miss both ranges
    for (m1 &= 0x55555555u; m1 != 0; m1 &= m1 - 1) ++fine[in[i + (__builtin_ctz(m1) >> 1)] - a1];
    for (m2 &= 0x55555555u; m2 != 0; m2 &= m2 - 1) ++fine2[in[i + (__builtin_ctz(m2) >> 1)] - a2];
  }
  hot1.finish();
  hot2.finish();
  range_counts_tail(in, i, n, a1, w1, a2, w2, fine, below, above);
  *below1 = static_cast<uint32_t>(below);
  *above2 = static_cast<uint32_t>(above);
}

inline __m256i grey8_lanes(__m128i codes, __m256 k, __m256 c) {
  const __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(codes));
  const __m256 z = _mm256_add_ps(_mm256_mul_ps(x, k), c);
  return _mm256_cvttps_epi32(z);  // |z| < 2^25: exact truncation
}

void apply(uint8_t* out, const uint16_t* in, int32_t n, GreyMap gm) {
  const __m256 k = _mm256_set1_ps(gm.k);
  const __m256 c = _mm256_set1_ps(gm.c);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m128i* src = reinterpret_cast<const __m128i*>(in + i);
    const __m256i a = grey8_lanes(_mm_loadu_si128(src), k, c);
    const __m256i b = grey8_lanes(_mm_loadu_si128(src + 1), k, c);
    const __m256i d = grey8_lanes(_mm_loadu_si128(src + 2), k, c);
    const __m256i e = grey8_lanes(_mm_loadu_si128(src + 3), k, c);
    // Signed saturation to 16 bits keeps the sign and anything above 255
    // above 255; the unsigned saturation to bytes then clips to 0..255.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(d, e));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(bytes, order));
  }
  for (; i < n; ++i) out[i] = grey_byte(in[i], gm);
}

const GreyPieces kPieces = {code_range, range_counts, apply};

void grey8(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast,
           WindowHint* hint) {
  map16_to_grey8_wide(kPieces, out, in, n, brightness, contrast, hint);
}

}  // namespace

extern const Kernels kKernelsAvx2 = {
    Isa::kAvx2,
    map_ad<kFullScaleLibrary>,
    map_ad<kFullScaleModel>,
    grey8,
};

}  // namespace palvex
