// Per-sample part of the frame step, 16 samples per step with AVX-512:
// limit, scale (multiplication by kScaleGain with a scalar recomputation of
// the rare lanes near a float rounding boundary) and the model's AD code
// (vdivps, vmulps, vcvttps2dq: the scalar path's own operations per lane).
#include "core/arch/x86/avx512_intrin.hpp"

#include <cstring>

#include "core/palvex_core.hpp"
#include "frame_step.hpp"

namespace zentor {
namespace {

// Lanes of y (products of kScaleGain) near a halfway point between two floats:
// the 29 bits a float drops lie within kMidpointSlack of 2^28 (adding
// slack - 2^28 brings them below 2 * slack).
inline __mmask8 near_halfway(__m512d y) {
  static_assert(kMidpointSlack == 32, "the test mask below assumes a window of 64");
  const __m512i shifted = _mm512_add_epi64(_mm512_castpd_si512(y),
                                           _mm512_set1_epi64(static_cast<long long>(kMidpointSlack) -
                                                             static_cast<long long>(kHalfway)));
  return _mm512_testn_epi64_mask(shifted, _mm512_set1_epi64(static_cast<long long>(kDiscardedBits & ~63ull)));
}

}  // namespace

void scale_map_avx512(const unsigned char* input, float* convert, uint16_t* ad, int32_t n) {
  const __m512 zero = _mm512_setzero_ps();
  const __m512 top = _mm512_set1_ps(3.3f);
  const __m512d gain = _mm512_set1_pd(kScaleGain);
  const __m512 full_voltage = _mm512_set1_ps(kFullScaleVoltage);
  const __m512 factor = _mm512_set1_ps(static_cast<float>(palvex::kFullScaleModel));
  const float* in = reinterpret_cast<const float*>(input);
  // Whole vectors only, unmasked: masked loads and stores cost several times
  // a plain one on some processors. The tail goes through the scalar path.
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 v = _mm512_loadu_ps(in + i);
    // v < 0 -> 0 (NaN and -0 stay); v > 3.3f, the same as (double)v > 3.3 -> 3.3f.
    __m512 lim = _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), zero);
    lim = _mm512_mask_mov_ps(lim, _mm512_cmp_ps_mask(lim, top, _CMP_GT_OQ), top);
    const __m512d y0 = _mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(lim)), gain);
    const __m512d y1 = _mm512_mul_pd(_mm512_cvtps_pd(_mm512_extractf32x8_ps(lim, 1)), gain);
    __m512 s = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(y0)), _mm512_cvtpd_ps(y1), 1);
    // Also redo results in (0, 2^-126]: the float grid there is not the one
    // the halfway test assumes.
    const __mmask16 tiny = _mm512_cmplt_epu32_mask(_mm512_sub_epi32(_mm512_castps_si512(s), _mm512_set1_epi32(1)),
                                                   _mm512_set1_epi32(0x00800000));
    uint32_t redo = static_cast<uint32_t>(_kor_mask16(_mm512_kunpackb(near_halfway(y1), near_halfway(y0)), tiny));
    if (redo != 0) {
      alignas(64) float lanes[16];
      _mm512_store_ps(lanes, s);
      do {
        const int j = __builtin_ctz(redo);
        float x;
        std::memcpy(&x, input + 4 * (static_cast<size_t>(i) + j), sizeof x);
        lanes[j] = scale_sample(x);
        redo &= redo - 1;
      } while (redo != 0);
      s = _mm512_load_ps(lanes);
    }
    _mm512_storeu_ps(convert + i, s);
    const __m512i code = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_div_ps(s, full_voltage), factor));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ad + i), _mm512_cvtepi32_epi16(code));  // low 16 bits
  }
  if (i < n) scale_map_scalar(input + 4 * static_cast<size_t>(i), convert + i, ad + i, n - i);
}

}  // namespace zentor
