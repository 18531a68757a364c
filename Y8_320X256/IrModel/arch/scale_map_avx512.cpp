// Per-sample part of the frame step, 16 samples per step with AVX-512:
// limit, scale (split-gain products with an exact error term, recomputing the
// rare lanes near a float rounding boundary; see frame_step.hpp) and the
// model's AD code (vdivps, vmulps, vcvttps2dq: the scalar path's own
// operations per lane).
#include "core/arch/x86/avx512_intrin.hpp"

#include <cstring>

#include "core/palvex_core.hpp"
#include "frame_step.hpp"

namespace zentor {
namespace {

// Rounded hi + corr of the split-gain product (see frame_step.hpp), and the
// lanes where hi + corr * (1 +- 2^-16) round apart (NaN lanes are not flagged:
// they carry the input NaN, quieted, through every step).
inline __m512 split_product(__m512 x, __mmask16* doubtful) {
  const __m512 gain_hi = _mm512_set1_ps(kGainHi);
  const __m512 hi = _mm512_mul_ps(x, gain_hi);
  const __m512 err = _mm512_fmsub_ps(x, gain_hi, hi);  // x * gain_hi - hi, exact
  const __m512 corr = _mm512_fmadd_ps(x, _mm512_set1_ps(kGainLo), err);
  const __m512 s_up = _mm512_fmadd_ps(corr, _mm512_set1_ps(kPerturbUp), hi);
  const __m512 s_down = _mm512_fmadd_ps(corr, _mm512_set1_ps(kPerturbDown), hi);
  *doubtful = _mm512_cmp_ps_mask(s_up, s_down, _CMP_NEQ_OQ);
  return s_up;  // zero lanes are the caller's: -0 would come out +0
}

// The scaled samples of lanes with |x| < kSmallestDirect (see frame_step.hpp):
// zeros as they are, tiny inputs scaled or through one double product.
inline __m512 tiny_product(__m512 x, __mmask16* doubtful) {
  __mmask16 scaled_doubtful;
  const __m512 scaled =
      _mm512_mul_ps(split_product(_mm512_mul_ps(x, _mm512_set1_ps(kTinyUp)), &scaled_doubtful),
                    _mm512_set1_ps(kTinyDown));
  const __m512d gain = _mm512_set1_pd(kScaleGain);
  const __m512d y0 = _mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(x)), gain);
  const __m512d y1 = _mm512_mul_pd(_mm512_cvtps_pd(_mm512_extractf32x8_ps(x, 1)), gain);
  const __m512 direct = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(y0)), _mm512_cvtpd_ps(y1), 1);
  const __mmask16 small = _mm512_cmp_ps_mask(direct, _mm512_set1_ps(kLargeTinyResult), _CMP_LT_OQ);
  const __mmask16 zero = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_EQ_OQ);
  *doubtful = _kandn_mask16(zero, _kandn_mask16(small, scaled_doubtful));
  return _mm512_mask_mov_ps(_mm512_mask_mov_ps(scaled, small, direct), zero, x);
}

// The scaled samples of in[i, i + 16), limited and checked; the rare lanes
// (tiny inputs, zeros, doubtful roundings) recomputed.
inline __m512 scaled16(const unsigned char* input, int32_t i) {
  const __m512 v = _mm512_loadu_ps(reinterpret_cast<const float*>(input) + i);
  // max(0, v): below 0 -> +0, while -0 and NaN (second operand) stay;
  // min(3.3f, .): above 3.3f, the same as (double)v > 3.3 -> 3.3f; NaN stays.
  const __m512 lim = _mm512_min_ps(_mm512_set1_ps(3.3f), _mm512_max_ps(_mm512_setzero_ps(), v));
  __mmask16 doubtful;
  __m512 s = split_product(lim, &doubtful);
  // lim < kSmallestDirect: tiny inputs and zeros of either sign (lim is
  // never negative but for -0; NaN compares false).
  const __mmask16 tiny = _mm512_cmp_ps_mask(lim, _mm512_set1_ps(kSmallestDirect), _CMP_LT_OQ);
  // Both rare cases behind one branch.
  if (!_kortestz_mask16_u8(tiny, doubtful)) {
    if (tiny != 0) {
      __mmask16 tiny_doubtful;
      s = _mm512_mask_mov_ps(s, tiny, tiny_product(lim, &tiny_doubtful));
      doubtful = _kor_mask16(_kandn_mask16(tiny, doubtful), _kand_mask16(tiny, tiny_doubtful));
    }
    if (doubtful != 0) {
      alignas(64) float lanes[16];
      _mm512_store_ps(lanes, s);
      rescale_lanes(lanes, input, i, doubtful);
      s = _mm512_load_ps(lanes);
    }
  }
  return s;
}

// The model's AD codes of 16 scaled samples, as 32-bit lanes (low 16 bits kept).
inline __m512i codes16(__m512 s) {
  return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_div_ps(s, _mm512_set1_ps(kFullScaleVoltage)),
                                           _mm512_set1_ps(static_cast<float>(palvex::kFullScaleModel))));
}

}  // namespace

void scale_map_avx512(const unsigned char* input, float* convert, uint16_t* ad, int32_t n) {
  // The low 16 bits of each 32-bit lane of two code vectors, in order.
  const __m512i low_words = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28,
                                             26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  // Whole vectors only, unmasked: masked loads and stores cost several times
  // a plain one on some processors. The tail goes through the scalar path.
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512 s0 = scaled16(input, i);
    const __m512 s1 = scaled16(input, i + 16);
    _mm512_storeu_ps(convert + i, s0);
    _mm512_storeu_ps(convert + i + 16, s1);
    const __m512i codes = _mm512_permutex2var_epi16(codes16(s0), low_words, codes16(s1));
    _mm512_storeu_si512(ad + i, codes);
  }
  if (i < n) scale_map_scalar(input + 4 * static_cast<size_t>(i), convert + i, ad + i, n - i);
}

}  // namespace zentor
