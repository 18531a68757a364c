// Per-sample part of the frame step, 8 samples per step with AVX2: limit,
// scale (multiplication by kScaleGain with a scalar recomputation of the rare
// lanes near a float rounding boundary) and the model's AD code (vdivps,
// vmulps, vcvttps2dq: the scalar path's own operations per lane).
#include <immintrin.h>

#include <cstring>

#include "core/palvex_core.hpp"
#include "frame_step.hpp"

namespace zentor {
namespace {

// Bit j set: lane j of y (products of kScaleGain) may round to a float other
// than the divide-then-multiply reference gives.
inline int doubtful(__m256d y) {
  const __m256i bits = _mm256_castpd_si256(y);
  const __m256i low = _mm256_and_si256(bits, _mm256_set1_epi64x(static_cast<long long>(kDiscardedBits)));
  const __m256i off = _mm256_sub_epi64(low, _mm256_set1_epi64x(static_cast<long long>(kHalfway - kMidpointSlack)));
  // 0 <= off <= 2 * slack
  const __m256i near_half = _mm256_andnot_si256(_mm256_cmpgt_epi64(off, _mm256_set1_epi64x(2 * kMidpointSlack)),
                                                _mm256_cmpgt_epi64(off, _mm256_set1_epi64x(-1)));
  // 0 < y < 2^-126 (positive, below the float normal range).
  const __m256i subnormal =
      _mm256_and_si256(_mm256_cmpgt_epi64(bits, _mm256_setzero_si256()),
                       _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(kFloatNormalMinBits)), bits));
  return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(near_half, subnormal)));
}

}  // namespace

void scale_map_avx2(const unsigned char* input, float* convert, uint16_t* ad, int32_t n) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 top = _mm256_set1_ps(3.3f);
  const __m256d gain = _mm256_set1_pd(kScaleGain);
  const __m256 full_voltage = _mm256_set1_ps(kFullScaleVoltage);
  const __m256 factor = _mm256_set1_ps(static_cast<float>(palvex::kFullScaleModel));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const float* in = reinterpret_cast<const float*>(input);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(in + i);
    // v < 0 -> 0 (NaN and -0 stay); v > 3.3f, the same as (double)v > 3.3 -> 3.3f.
    __m256 lim = _mm256_blendv_ps(v, zero, _mm256_cmp_ps(v, zero, _CMP_LT_OQ));
    lim = _mm256_blendv_ps(lim, top, _mm256_cmp_ps(lim, top, _CMP_GT_OQ));
    const __m256d y0 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(lim)), gain);
    const __m256d y1 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(lim, 1)), gain);
    __m256 s = _mm256_set_m128(_mm256_cvtpd_ps(y1), _mm256_cvtpd_ps(y0));
    int redo = doubtful(y0) | (doubtful(y1) << 4);
    if (redo != 0) {
      alignas(32) float lanes[8];
      _mm256_store_ps(lanes, s);
      do {
        const int j = __builtin_ctz(static_cast<unsigned>(redo));
        float x;
        std::memcpy(&x, input + 4 * (static_cast<size_t>(i) + j), sizeof x);
        lanes[j] = scale_sample(x);
        redo &= redo - 1;
      } while (redo != 0);
      s = _mm256_load_ps(lanes);
    }
    _mm256_storeu_ps(convert + i, s);
    const __m256i code =
        _mm256_and_si256(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_div_ps(s, full_voltage), factor)), low16);
    // Lanes are 0..65535: the unsigned saturation keeps them.
    const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(code), _mm256_extracti128_si256(code, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ad + i), packed);
  }
  if (i < n) scale_map_scalar(input + 4 * static_cast<size_t>(i), convert + i, ad + i, n - i);
}

}  // namespace zentor
