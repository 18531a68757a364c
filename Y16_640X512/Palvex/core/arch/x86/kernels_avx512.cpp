// AVX-512 (F/BW/DQ/VL/VBMI2) paths of the conversion routines. Every lane does the
// same IEEE single-precision operations as the scalar path, in the same order:
// vdivps and vmulps round like divss and mulss, and vcvttps2dq truncates
// toward zero and gives INT32_MIN for NaN and out-of-range values, exactly
// what truncate_to_i32 defines. Masked loads and stores are slow on some
// processors, so main loops use whole vectors and tails take a single masked
// step or a scalar loop.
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
  if (i < n) {  // one masked step for the tail; masked loads are slow in the loop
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

// Counting the codes of the two ranges of range_counts. Lanes of a vector
// that fall in either range are gathered with vpcompressw into a buffer and
// counted, one increment per code, after each block of vectors. Which lanes
// fall in a range is random when codes spread; a branch or a loop over them
// per vector would be mispredicted about once per vector (several times the
// cost of the whole step); the gathering costs none.
// Runs of equal codes would queue their increments on one counter. Blocks
// whose ranges take many lanes are therefore followed by blocks counted the
// dense way (HotCode): runs of equal codes collapsed with one compare, the
// few lanes left gathered as above. A frame dominated by one or two codes
// then costs one compare per range and vector.
constexpr int kDenseLanes = 6;
constexpr int32_t kBlockVectors = 64;
constexpr int32_t kAhead = 4;  // vectors loaded and classified before their lanes are stored

// Lane masks of 32 16-bit lanes for HotCode.
struct Lanes32 {
  using Vec = __m512i;
  static Vec broadcast(uint32_t code) { return _mm512_set1_epi16(static_cast<short>(code)); }
  static uint32_t equal(uint32_t m, Vec v, Vec codes) { return _mm512_mask_cmpeq_epi16_mask(m, v, codes); }
};

struct RangeScan {
  __m512i va1, vw1, va2, vw2, last;
  HotCode<Lanes32, kDenseLanes> hot1, hot2;
  uint64_t below = 0, above = 0;  // codes below range 1, above the last code of range 2
  // The block's gathered codes. A store writes 8 lanes, or all 32 when more
  // than 8 are gathered: room for the block's codes and 8 more.
  alignas(64) uint16_t found[kBlockVectors * 32 + 8];
  uint16_t* found_end;
  uint32_t dense_lanes;  // lanes in a range, of the block's vectors counted the dense way

  RangeScan(uint32_t a1, uint32_t w1, uint32_t a2, uint32_t w2, uint32_t* fine)
      : va1(_mm512_set1_epi16(static_cast<short>(a1))),
        vw1(_mm512_set1_epi16(static_cast<short>(w1))),
        va2(_mm512_set1_epi16(static_cast<short>(a2))),
        vw2(_mm512_set1_epi16(static_cast<short>(w2))),
        last(_mm512_set1_epi16(static_cast<short>(a2 + w2 - 1))),  // last code counted (a2 + w2 >= 1)
        hot1(a1, fine),
        hot2(a2, fine + w1) {}

  // Vectors in[i, end) (end - i a multiple of 32 * kAhead), the dense way
  // or not (see range_counts_by). Each group of kAhead vectors is loaded and
  // classified before its lanes are stored (measured a little faster than a
  // vector at a time).
  template <bool kDense>
  void block(const uint16_t* in, int32_t i, int32_t end) {
    // Local copies: the buffer stores below may alias the members (vector
    // types may alias anything), which would reload them after every store.
    const __m512i a1 = va1, w1 = vw1, a2 = va2, w2 = vw2, top = last;
    // Codes below range 1 and above range 2: popcounts of the compare masks,
    // on the integer units, which this pass leaves idle.
    uint64_t under = 0, over = 0;
    uint16_t* e = found;
    uint32_t dense = 0;
    for (; i < end; i += 32 * kAhead) {
      __m512i v[kAhead];
      uint32_t m[kAhead];
      for (int k = 0; k < kAhead; ++k) {
        v[k] = _mm512_loadu_si512(in + i + 32 * k);
        under += static_cast<uint32_t>(__builtin_popcount(_mm512_cmplt_epu16_mask(v[k], a1)));
        over += static_cast<uint32_t>(__builtin_popcount(_mm512_cmpgt_epu16_mask(v[k], top)));
        // v - a < w as unsigned 16-bit: v in [a, a + w)
        uint32_t m1 = _mm512_cmplt_epu16_mask(_mm512_sub_epi16(v[k], a1), w1);
        uint32_t m2 = _mm512_cmplt_epu16_mask(_mm512_sub_epi16(v[k], a2), w2);
        if (kDense) {
          dense += static_cast<uint32_t>(__builtin_popcount(m1) + __builtin_popcount(m2));
          m1 = hot1.collapse(m1, v[k], in + i + 32 * k);
          m2 = hot2.collapse(m2, v[k], in + i + 32 * k);
        }
        m[k] = m1 | m2;
      }
      for (int k = 0; k < kAhead; ++k) gather(e, m[k], v[k]);
    }
    found_end = e;
    dense_lanes = dense;
    below += under;
    above += over;
  }

  // Appends the lanes m of v at e. Usually a few lanes: a 16-byte store
  // takes up to 8; more take a whole vector.
  static void gather(uint16_t*& e, uint32_t m, __m512i v) {
    const __m512i packed = _mm512_maskz_compress_epi16(m, v);
    const int lanes = __builtin_popcount(m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e), _mm512_castsi512_si128(packed));
    if (lanes > 8) _mm512_storeu_si512(e, packed);
    e += lanes;
  }
};

constexpr auto range_counts = range_counts_by<RangeScan, 32 * kBlockVectors, 32, 32 * kAhead, kDenseLanes>;

inline __m512i grey16(__m256i codes, __m512 k, __m512 c) {
  const __m512 x = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(codes));
  const __m512 z = _mm512_add_ps(_mm512_mul_ps(x, k), c);
  return _mm512_cvttps_epi32(z);  // |z| < 2^25: exact truncation
}

void apply(uint8_t* out, const uint16_t* in, int32_t n, GreyMap gm) {
  const __m512 k = _mm512_set1_ps(gm.k);
  const __m512 c = _mm512_set1_ps(gm.c);
  // The packs below work within 128-bit lanes: lane L of the result holds
  // codes 4L..4L+3 of each of the four inputs in turn; this puts the 4-byte
  // groups back in code order.
  const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  int32_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i* src = reinterpret_cast<const __m256i*>(in + i);
    const __m512i a = grey16(_mm256_loadu_si256(src), k, c);
    const __m512i b = grey16(_mm256_loadu_si256(src + 1), k, c);
    const __m512i d = grey16(_mm256_loadu_si256(src + 2), k, c);
    const __m512i e = grey16(_mm256_loadu_si256(src + 3), k, c);
    // Signed saturation to 16 bits keeps the sign and anything above 255
    // above 255; the unsigned saturation to bytes then clips to 0..255.
    const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(a, b), _mm512_packs_epi32(d, e));
    _mm512_storeu_si512(out + i, _mm512_permutexvar_epi32(order, bytes));
  }
  for (; i + 16 <= n; i += 16) {
    const __m512i v = grey16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), k, c);
    // negative -> 0, then unsigned saturation: above 255 -> 255
    const __m512i clipped = _mm512_max_epi32(v, _mm512_setzero_si512());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtusepi32_epi8(clipped));
  }
  if (i < n) {  // one masked step for the last 1..15 codes
    const __mmask16 m = tail_mask16(n - i);
    const __m512i v = grey16(_mm256_maskz_loadu_epi16(m, in + i), k, c);
    _mm512_mask_cvtusepi32_storeu_epi8(out + i, m, _mm512_max_epi32(v, _mm512_setzero_si512()));
  }
}

const GreyPieces kPieces = {code_range, range_counts, apply};

void grey8(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast,
           WindowHint* hint) {
  map16_to_grey8_wide(kPieces, out, in, n, brightness, contrast, hint);
}

}  // namespace

extern const Kernels kKernelsAvx512 = {
    Isa::kAvx512,
    map_ad<kFullScaleLibrary>,
    map_ad<kFullScaleModel>,
    grey8,
};

}  // namespace palvex
