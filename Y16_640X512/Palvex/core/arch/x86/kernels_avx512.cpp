// AVX-512 (F/BW/DQ/VL) paths of the conversion routines. Every lane does the
// same IEEE single-precision operations as the scalar path, in the same order:
// vdivps and vmulps round like divss and mulss, and vcvttps2dq truncates
// toward zero and gives INT32_MIN for NaN and out-of-range values, exactly
// what truncate_to_i32 defines. Tails are handled with masked loads/stores.
#include "core/arch/x86/avx512_intrin.hpp"

#include <cstring>

#include "core/kernels.hpp"

namespace palvex {
namespace {

inline __mmask16 tail_mask16(int32_t left) { return static_cast<__mmask16>((1u << left) - 1u); }
inline __mmask32 tail_mask32(int32_t left) { return static_cast<__mmask32>((1ull << left) - 1u); }

inline __m256i codes16(__m512 v, __m512 max, __m512 factor) {
  const __m512 q = _mm512_div_ps(v, max);
  const __m512 p = _mm512_mul_ps(q, factor);
  return _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(p));  // low 16 bits of each code
}

template <int kFullScale>
void map_ad(uint16_t* ad, const float* volt, float max, int32_t n) {
  const __m512 vmax = _mm512_set1_ps(max);
  const __m512 factor = _mm512_set1_ps(static_cast<float>(kFullScale));
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = codes16(_mm512_loadu_ps(volt + i), vmax, factor);
    const __m256i b = codes16(_mm512_loadu_ps(volt + i + 16), vmax, factor);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ad + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ad + i + 16), b);
  }
  for (; i < n; i += 16) {
    const __mmask16 m = n - i >= 16 ? static_cast<__mmask16>(0xFFFF) : tail_mask16(n - i);
    const __m512 v = _mm512_maskz_loadu_ps(m, volt + i);
    const __m512i c = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_div_ps(v, vmax), factor));
    _mm512_mask_cvtepi32_storeu_epi16(ad + i, m, c);
  }
}

void code_range(const uint16_t* in, int32_t n, uint16_t* lo, uint16_t* hi) {
  const __m512i first = _mm512_set1_epi16(static_cast<short>(in[0]));
  __m512i mn = first, mx = first;
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i v = _mm512_loadu_si512(in + i);
    mn = _mm512_min_epu16(mn, v);
    mx = _mm512_max_epu16(mx, v);
  }
  if (i < n) {
    const __m512i v = _mm512_mask_loadu_epi16(first, tail_mask32(n - i), in + i);
    mn = _mm512_min_epu16(mn, v);
    mx = _mm512_max_epu16(mx, v);
  }
  __m256i mn8 = _mm256_min_epu16(_mm512_castsi512_si256(mn), _mm512_extracti64x4_epi64(mn, 1));
  __m256i mx8 = _mm256_max_epu16(_mm512_castsi512_si256(mx), _mm512_extracti64x4_epi64(mx, 1));
  const __m128i mn4 = _mm_min_epu16(_mm256_castsi256_si128(mn8), _mm256_extracti128_si256(mn8, 1));
  const __m128i mx4 = _mm_max_epu16(_mm256_castsi256_si128(mx8), _mm256_extracti128_si256(mx8, 1));
  *lo = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(mn4)));
  // max(x) = ~min(~x)
  const __m128i ones = _mm_set1_epi16(-1);
  *hi = static_cast<uint16_t>(~_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(mx4, ones))));
}

inline void count_lanes(uint32_t mask, const uint16_t* codes, uint32_t base, uint32_t* fine) {
  while (mask != 0) {
    ++fine[codes[__builtin_ctz(mask)] - base];
    mask &= mask - 1;
  }
}

void range_counts(const uint16_t* in, int32_t n, uint32_t a1, uint32_t w1, uint32_t a2, uint32_t w2,
                  uint32_t* fine1, uint32_t* fine2, uint32_t* below1, uint32_t* above2) {
  std::memset(fine1, 0, w1 * sizeof(uint32_t));
  std::memset(fine2, 0, w2 * sizeof(uint32_t));
  const __m512i va1 = _mm512_set1_epi16(static_cast<short>(a1));
  const __m512i vw1 = _mm512_set1_epi16(static_cast<short>(w1));
  const __m512i va2 = _mm512_set1_epi16(static_cast<short>(a2));
  const __m512i vw2 = _mm512_set1_epi16(static_cast<short>(w2));
  const __m512i top2 = _mm512_set1_epi16(static_cast<short>(a2 + w2 - 1));  // last code of range 2
  uint64_t below = 0, above = 0;
  for (int32_t i = 0; i < n; i += 32) {
    const __mmask32 m = n - i >= 32 ? static_cast<__mmask32>(0xFFFFFFFFu) : tail_mask32(n - i);
    const __m512i v = _mm512_maskz_loadu_epi16(m, in + i);
    below += static_cast<uint64_t>(__builtin_popcount(_mm512_mask_cmplt_epu16_mask(m, v, va1)));
    above += static_cast<uint64_t>(__builtin_popcount(_mm512_mask_cmpgt_epu16_mask(m, v, top2)));
    // v - a < w as unsigned 16-bit: v in [a, a + w) (w <= 4096)
    count_lanes(_mm512_mask_cmplt_epu16_mask(m, _mm512_sub_epi16(v, va1), vw1), in + i, a1, fine1);
    count_lanes(_mm512_mask_cmplt_epu16_mask(m, _mm512_sub_epi16(v, va2), vw2), in + i, a2, fine2);
  }
  *below1 = static_cast<uint32_t>(below);
  *above2 = static_cast<uint32_t>(above);
}

inline __m512i grey16(__m256i codes, __m512 k, __m512 c) {
  const __m512 x = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(codes));
  const __m512 z = _mm512_add_ps(_mm512_mul_ps(x, k), c);
  // |z| < 2^25: the truncation is exact; negative -> 0, then >255 -> 255.
  return _mm512_max_epi32(_mm512_cvttps_epi32(z), _mm512_setzero_si512());
}

void apply(uint8_t* out, const uint16_t* in, int32_t n, GreyMap gm) {
  const __m512 k = _mm512_set1_ps(gm.k);
  const __m512 c = _mm512_set1_ps(gm.c);
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i a = grey16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), k, c);
    const __m512i b = grey16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16)), k, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtusepi32_epi8(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm512_cvtusepi32_epi8(b));
  }
  for (; i < n; i += 16) {
    const __mmask16 m = n - i >= 16 ? static_cast<__mmask16>(0xFFFF) : tail_mask16(n - i);
    const __m512i v = grey16(_mm256_maskz_loadu_epi16(m, in + i), k, c);
    _mm512_mask_cvtusepi32_storeu_epi8(out + i, m, v);
  }
}

const GreyPieces kPieces = {code_range, range_counts, apply};

void grey8(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast) {
  map16_to_grey8_wide(kPieces, out, in, n, brightness, contrast);
}

}  // namespace

extern const Kernels kKernelsAvx512 = {
    Isa::kAvx512,
    map_ad<kFullScaleLibrary>,
    map_ad<kFullScaleModel>,
    grey8,
};

}  // namespace palvex
