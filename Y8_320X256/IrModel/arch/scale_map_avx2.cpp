// Per-sample part of the frame step, 16 samples per step with AVX2 and FMA:
// limit, scale (split-gain products with an exact error term, recomputing the
// rare lanes near a float rounding boundary; see frame_step.hpp) and the
// model's AD code (vdivps, vmulps, vcvttps2dq: the scalar path's own
// operations per lane).
#include <immintrin.h>

#include <cstring>

#include "core/palvex_core.hpp"
#include "frame_step.hpp"

namespace zentor {
namespace {

// Rounded hi + corr of the split-gain product (see frame_step.hpp); lanes
// where hi + corr * (1 +- 2^-16) round apart are set in *doubtful (NaN lanes
// are not: they carry the input NaN, quieted, through every step).
inline __m256 split_product(__m256 x, __m256* doubtful) {
  const __m256 gain_hi = _mm256_set1_ps(kGainHi);
  const __m256 hi = _mm256_mul_ps(x, gain_hi);
  const __m256 err = _mm256_fmsub_ps(x, gain_hi, hi);  // x * gain_hi - hi, exact
  const __m256 corr = _mm256_fmadd_ps(x, _mm256_set1_ps(kGainLo), err);
  const __m256 s_up = _mm256_fmadd_ps(corr, _mm256_set1_ps(kPerturbUp), hi);
  const __m256 s_down = _mm256_fmadd_ps(corr, _mm256_set1_ps(kPerturbDown), hi);
  *doubtful = _mm256_cmp_ps(s_up, s_down, _CMP_NEQ_OQ);
  return s_up;  // zero lanes are the caller's: -0 would come out +0
}

// The scaled samples of lanes with |x| < kSmallestDirect (see frame_step.hpp):
// zeros as they are, tiny inputs scaled or through one double product.
inline __m256 tiny_product(__m256 x, __m256* doubtful) {
  __m256 scaled_doubtful;
  const __m256 scaled = _mm256_mul_ps(split_product(_mm256_mul_ps(x, _mm256_set1_ps(kTinyUp)), &scaled_doubtful),
                                      _mm256_set1_ps(kTinyDown));
  const __m256d gain = _mm256_set1_pd(kScaleGain);
  const __m256d y0 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), gain);
  const __m256d y1 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), gain);
  const __m256 direct = _mm256_set_m128(_mm256_cvtpd_ps(y1), _mm256_cvtpd_ps(y0));
  const __m256 small = _mm256_cmp_ps(direct, _mm256_set1_ps(kLargeTinyResult), _CMP_LT_OQ);
  const __m256 zero = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_EQ_OQ);
  *doubtful = _mm256_andnot_ps(zero, _mm256_andnot_ps(small, scaled_doubtful));
  return _mm256_blendv_ps(_mm256_blendv_ps(scaled, direct, small), x, zero);
}

// The scaled samples of in[i, i + 8), limited and checked; the rare lanes
// (tiny inputs, zeros, doubtful roundings) recomputed.
inline __m256 scaled8(const unsigned char* input, int32_t i) {
  const __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(input) + i);
  // max(0, v): below 0 -> +0, while -0 and NaN (second operand) stay;
  // min(3.3f, .): above 3.3f, the same as (double)v > 3.3 -> 3.3f; NaN stays.
  const __m256 lim = _mm256_min_ps(_mm256_set1_ps(3.3f), _mm256_max_ps(_mm256_setzero_ps(), v));
  __m256 doubtful;
  __m256 s = split_product(lim, &doubtful);
  // lim < kSmallestDirect: tiny inputs and zeros of either sign (lim is
  // never negative but for -0; NaN compares false).
  const __m256 tiny = _mm256_cmp_ps(lim, _mm256_set1_ps(kSmallestDirect), _CMP_LT_OQ);
  // Both rare cases behind one branch.
  if (_mm256_movemask_ps(_mm256_or_ps(tiny, doubtful)) != 0) {
    if (_mm256_movemask_ps(tiny) != 0) {
      __m256 tiny_doubtful;
      s = _mm256_blendv_ps(s, tiny_product(lim, &tiny_doubtful), tiny);
      doubtful = _mm256_blendv_ps(doubtful, tiny_doubtful, tiny);
    }
    const uint32_t redo = static_cast<uint32_t>(_mm256_movemask_ps(doubtful));
    if (redo != 0) {
      alignas(32) float lanes[8];
      _mm256_store_ps(lanes, s);
      rescale_lanes(lanes, input, i, redo);
      s = _mm256_load_ps(lanes);
    }
  }
  return s;
}

// The model's AD codes of 8 scaled samples, as 32-bit lanes holding their
// low 16 bits.
inline __m256i codes8(__m256 s) {
  const __m256 q = _mm256_div_ps(s, _mm256_set1_ps(kFullScaleVoltage));
  const __m256 factor = _mm256_set1_ps(static_cast<float>(palvex::kFullScaleModel));
  const __m256i code = _mm256_cvttps_epi32(_mm256_mul_ps(q, factor));
  return _mm256_and_si256(code, _mm256_set1_epi32(0xFFFF));
}

}  // namespace

void scale_map_avx2(const unsigned char* input, float* convert, uint16_t* ad, int32_t n) {
  // Whole vectors only; the tail goes through the scalar path.
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 s0 = scaled8(input, i);
    const __m256 s1 = scaled8(input, i + 8);
    _mm256_storeu_ps(convert + i, s0);
    _mm256_storeu_ps(convert + i + 8, s1);
    // Lanes are 0..65535, so the unsigned saturation keeps them; the pack
    // interleaves 128-bit halves, the permute restores the order.
    const __m256i pairs = _mm256_packus_epi32(codes8(s0), codes8(s1));
    const __m256i packed = _mm256_permute4x64_epi64(pairs, _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ad + i), packed);
  }
  if (i < n) scale_map_scalar(input + 4 * static_cast<size_t>(i), convert + i, ad + i, n - i);
}

}  // namespace zentor
