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

// Lanes of y (products of kScaleGain) near a halfway point between two
// floats: the 29 bits a float drops lie within kMidpointSlack of 2^28 (adding
// slack - 2^28 brings them below 2 * slack, so the bits above stay clear).
inline __m256i near_halfway(__m256d y) {
  static_assert(kMidpointSlack == 32, "the test mask below assumes a window of 64");
  const __m256i shifted =
      _mm256_add_epi64(_mm256_castpd_si256(y), _mm256_set1_epi64x(static_cast<long long>(kMidpointSlack) -
                                                                  static_cast<long long>(kHalfway)));
  const __m256i kept = _mm256_and_si256(shifted, _mm256_set1_epi64x(static_cast<long long>(kDiscardedBits & ~63ull)));
  return _mm256_cmpeq_epi64(kept, _mm256_setzero_si256());
}

// Bit j set: lane j of s (the rounded products) must be recomputed: its
// product lay near a halfway point, or s is in (0, 2^-126], where the float
// grid is not the one the halfway test assumes.
inline int doubtful(__m256d y0, __m256d y1, __m256 s) {
  const int near = _mm256_movemask_pd(_mm256_castsi256_pd(near_halfway(y0))) |
                   (_mm256_movemask_pd(_mm256_castsi256_pd(near_halfway(y1))) << 4);
  // bits - 1 below 0x00800000 as unsigned: min(bits - 1, 0x007FFFFF) == bits - 1.
  const __m256i b = _mm256_sub_epi32(_mm256_castps_si256(s), _mm256_set1_epi32(1));
  const __m256i tiny = _mm256_cmpeq_epi32(_mm256_min_epu32(b, _mm256_set1_epi32(0x007FFFFF)), b);
  return near | _mm256_movemask_ps(_mm256_castsi256_ps(tiny));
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
    int redo = doubtful(y0, y1, s);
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
