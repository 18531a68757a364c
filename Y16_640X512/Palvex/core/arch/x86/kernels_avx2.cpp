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

// Counting the codes of the two ranges of range_counts, as in the AVX-512
// path: lanes of a vector that fall in either range are packed to the front
// (a byte shuffle per 8 lanes, from a table indexed by their lane mask) and
// stored into a buffer, counted one increment per code after each block of
// vectors; no branch depends on which lanes fall in a range. Blocks whose
// ranges take many lanes are followed by blocks counted the dense way
// (HotCode), where runs of equal codes are collapsed with one compare.
constexpr int kDenseLanes = 4;  // more lanes of one range than this are collapsed
constexpr int32_t kBlockVectors = 128;

// kPackTable.shuffle[m]: the pshufb control moving the 16-bit lanes set in
// the 8-bit mask m to the front, in order.
struct PackTable {
  alignas(16) uint8_t shuffle[256][16];
  constexpr PackTable() : shuffle{} {
    for (int m = 0; m < 256; ++m) {
      int out = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (m & (1 << lane)) {
          shuffle[m][2 * out] = static_cast<uint8_t>(2 * lane);
          shuffle[m][2 * out + 1] = static_cast<uint8_t>(2 * lane + 1);
          ++out;
        }
      }
      for (int b = 2 * out; b < 16; ++b) shuffle[m][b] = 0x80;  // zero
    }
  }
};
constexpr PackTable kPackTable;

// Lane mask (bit j for 16-bit lane j) of a compare result.
inline uint32_t lane_mask(__m256i cmp) {
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm256_castsi256_si128(cmp), _mm256_extracti128_si256(cmp, 1))));
}

// Appends the lanes of v set in the 16-bit lane mask m at e.
inline void gather(uint16_t*& e, uint32_t m, __m256i v) {
  const uint32_t low = m & 0xFF, high = m >> 8;
  const __m128i lo = _mm_shuffle_epi8(_mm256_castsi256_si128(v),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable.shuffle[low])));
  const __m128i hi = _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable.shuffle[high])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(e), lo);
  e += __builtin_popcount(low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(e), hi);
  e += __builtin_popcount(high);
}

// Lane masks of 16 16-bit lanes for HotCode.
struct Lanes16 {
  using Vec = __m256i;
  static Vec broadcast(uint32_t code) { return _mm256_set1_epi16(static_cast<short>(code)); }
  static uint32_t equal(uint32_t m, Vec v, Vec codes) { return m & lane_mask(_mm256_cmpeq_epi16(v, codes)); }
};

struct RangeScan {
  // Codes and bounds with the sign bit flipped, so that signed compares
  // order them as unsigned.
  __m256i a1_flipped, last_flipped, va1, w1_flipped, va2, w2_flipped;
  HotCode<Lanes16, kDenseLanes> hot1, hot2;
  // Room for the block's codes and one 16-byte store more.
  alignas(32) uint16_t found[kBlockVectors * 16 + 8];
  uint16_t* found_end;
  uint64_t below, above;
  uint32_t dense_lanes;  // lanes in a range, of the block's vectors counted the dense way

  RangeScan(uint32_t a1, uint32_t w1, uint32_t a2, uint32_t w2, uint32_t* fine)
      : a1_flipped(_mm256_set1_epi16(static_cast<short>(a1 ^ 0x8000))),
        last_flipped(_mm256_set1_epi16(static_cast<short>((a2 + w2 - 1) ^ 0x8000))),  // a2 + w2 >= 1
        va1(_mm256_set1_epi16(static_cast<short>(a1))),
        w1_flipped(_mm256_set1_epi16(static_cast<short>(w1 ^ 0x8000))),
        va2(_mm256_set1_epi16(static_cast<short>(a2))),
        w2_flipped(_mm256_set1_epi16(static_cast<short>(w2 ^ 0x8000))),
        hot1(a1, fine),
        hot2(a2, fine + w1),
        below(0),
        above(0) {}

  // Whole vectors in[i, end), the dense way or not (see range_counts_by).
  // Codes below range 1 and
  // above the last code of range 2 are counted lane-wise in 16-bit counters
  // (at most one per vector and block).
  template <bool kDense>
  void block(const uint16_t* in, int32_t i, int32_t end) {
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    // Local copies: the buffer stores below may alias the members (vector
    // types may alias anything), which would reload them after every store.
    const __m256i a1f = a1_flipped, lastf = last_flipped, a1 = va1, w1f = w1_flipped, a2 = va2,
                  w2f = w2_flipped;
    __m256i under = _mm256_setzero_si256(), over = _mm256_setzero_si256();
    uint16_t* e = found;
    uint32_t dense = 0;
    for (; i < end; i += 16) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      const __m256i vf = _mm256_xor_si256(v, flip);
      under = _mm256_sub_epi16(under, _mm256_cmpgt_epi16(a1f, vf));  // a compare gives -1 per lane
      over = _mm256_sub_epi16(over, _mm256_cmpgt_epi16(vf, lastf));
      // v - a < w as unsigned 16-bit: v in [a, a + w)
      const __m256i in1 = _mm256_cmpgt_epi16(w1f, _mm256_xor_si256(_mm256_sub_epi16(v, a1), flip));
      const __m256i in2 = _mm256_cmpgt_epi16(w2f, _mm256_xor_si256(_mm256_sub_epi16(v, a2), flip));
      if (kDense) {
        uint32_t m1 = lane_mask(in1);
        uint32_t m2 = lane_mask(in2);
        dense += static_cast<uint32_t>(__builtin_popcount(m1) + __builtin_popcount(m2));
        if (__builtin_popcount(m1) > kDenseLanes) m1 = hot1.collapse(m1, v, in + i);
        if (__builtin_popcount(m2) > kDenseLanes) m2 = hot2.collapse(m2, v, in + i);
        gather(e, m1 | m2, v);
      } else {
        gather(e, lane_mask(_mm256_or_si256(in1, in2)), v);
      }
    }
    found_end = e;
    dense_lanes = dense;
    // Lanes hold at most kBlockVectors: pairwise sums into 32-bit lanes, then across.
    const __m256i ones = _mm256_set1_epi16(1);
    below += horizontal_sum(_mm256_madd_epi16(under, ones));
    above += horizontal_sum(_mm256_madd_epi16(over, ones));
  }

  static uint32_t horizontal_sum(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
  }
};

constexpr auto range_counts = range_counts_by<RangeScan, 16 * kBlockVectors, 16, 16, kDenseLanes>;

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
