// The lane type (core/wide/lanes.hpp) of the SSE4.1 paths (x86-64-v2: SSE4.1,
// SSSE3, POPCNT; no fused multiply-add): 4 lanes of 32 bits or 8 lanes of 16
// bits per vector; a lane mask is a vector whose lanes are all ones or all
// zeros.
#pragma once

#include <smmintrin.h>

#include <cstdint>

#include "core/arch/pack_table.hpp"

namespace palvex {

struct LanesSse41 {
  static constexpr int kWidth = 4;
  static constexpr int kCodes = 8;
  static constexpr bool kFusedMultiplyAdd = false;

  using F = __m128;
  using I = __m128i;
  using M = __m128i;
  using D = __m128d;
  using H = __m128i;
  using ComparableCodes = __m128i;  // codes with the top bit flipped: signed compares then order them as unsigned
  using HM = __m128i;

  // ---- 32-bit lanes --------------------------------------------------------
  static I load_i(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static void store_f(float* p, F v) { _mm_storeu_ps(p, v); }
  static F as_f(I v) { return _mm_castsi128_ps(v); }
  static I as_i(F v) { return _mm_castps_si128(v); }
  static I set1_i(int32_t x) { return _mm_set1_epi32(x); }
  static F set1_f(float x) { return _mm_set1_ps(x); }
  static I add_i(I a, I b) { return _mm_add_epi32(a, b); }
  static I sub_i(I a, I b) { return _mm_sub_epi32(a, b); }
  static I and_i(I a, I b) { return _mm_and_si128(a, b); }
  static I or_i(I a, I b) { return _mm_or_si128(a, b); }
  static I or_and_i(I a, I b, I c) { return _mm_or_si128(a, _mm_and_si128(b, c)); }
  static M lt_u32(I a, I b) {
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    return _mm_cmpgt_epi32(_mm_xor_si128(b, flip), _mm_xor_si128(a, flip));
  }
  static I select_i(M m, I yes, I no) { return _mm_blendv_epi8(no, yes, m); }
  static F select_f(M m, F yes, F no) { return _mm_blendv_ps(no, yes, _mm_castsi128_ps(m)); }
  // The second operand where either is NaN or both are zeros.
  static F max(F a, F b) { return _mm_max_ps(a, b); }
  static F min(F a, F b) { return _mm_min_ps(a, b); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F div(F a, F b) { return _mm_div_ps(a, b); }
  // SSE has only the predicates that are true on unordered operands or
  // false on them by kind; "not equal, both ordered" is built from two.
  static M neq_ordered(F a, F b) { return _mm_castps_si128(_mm_andnot_ps(_mm_cmpeq_ps(a, b), _mm_cmpord_ps(a, b))); }
  static M neq_unordered(F a, F b) { return _mm_castps_si128(_mm_cmpneq_ps(a, b)); }
  static M lt_f(F a, F b) { return _mm_castps_si128(_mm_cmplt_ps(a, b)); }
  static F cvt_i2f(I v) { return _mm_cvtepi32_ps(v); }
  static I cvtt_f2i(F v) { return _mm_cvttps_epi32(v); }
  static M or_m(M a, M b) { return _mm_or_si128(a, b); }
  static M and_m(M a, M b) { return _mm_and_si128(a, b); }
  static bool any(M m) { return !_mm_testz_si128(m, m); }
  static bool all(M m) { return _mm_test_all_ones(m) != 0; }
  static M gt_i(I a, I b) { return _mm_cmpgt_epi32(a, b); }
  static I min_i(I a, I b) { return _mm_min_epi32(a, b); }
  static I max_i(I a, I b) { return _mm_max_epi32(a, b); }
  static I min_u32(I a, I b) { return _mm_min_epu32(a, b); }

  static H pack_low16(I a, I b) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    return _mm_packus_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low));
  }
  static void store_h(uint16_t* p, H v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

  static H sample_codes(const uint16_t* in, const uint8_t* offsets) {
    return _mm_setr_epi16(static_cast<short>(in[offsets[0]]), static_cast<short>(in[16 + offsets[1]]),
                          static_cast<short>(in[32 + offsets[2]]), static_cast<short>(in[48 + offsets[3]]),
                          static_cast<short>(in[64 + offsets[4]]), static_cast<short>(in[80 + offsets[5]]),
                          static_cast<short>(in[96 + offsets[6]]), static_cast<short>(in[112 + offsets[7]]));
  }

  // ---- Doubles -------------------------------------------------------------------
  static D lo_d(F v) { return _mm_cvtps_pd(v); }
  static D hi_d(F v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
  static D lo_d(I v) { return _mm_cvtepi32_pd(v); }
  static D hi_d(I v) { return _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)); }
  static F join_f(D lo, D hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }
  static I join_round_i(D lo, D hi) { return _mm_unpacklo_epi64(_mm_cvtpd_epi32(lo), _mm_cvtpd_epi32(hi)); }
  static D set1_d(double x) { return _mm_set1_pd(x); }
  static D mul_d(D a, D b) { return _mm_mul_pd(a, b); }
  static D div_d(D a, D b) { return _mm_div_pd(a, b); }

  // ---- 16-bit codes --------------------------------------------------------------
  static H load_h(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static H set1_h(uint32_t x) { return _mm_set1_epi16(static_cast<short>(x)); }
  static ComparableCodes comparable(H v) { return _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000))); }
  static HM lt_u16(ComparableCodes a, ComparableCodes b) { return _mm_cmpgt_epi16(b, a); }
  static HM gt_u16(ComparableCodes a, ComparableCodes b) { return _mm_cmpgt_epi16(a, b); }
  static HM or_hm(HM a, HM b) { return _mm_or_si128(a, b); }
  static HM and_hm(HM a, HM b) { return _mm_and_si128(a, b); }
  static H zero_h() { return _mm_setzero_si128(); }
  static H count(H acc, HM m) { return _mm_sub_epi16(acc, m); }  // a set lane is -1
  static H count_lt(H acc, ComparableCodes a, ComparableCodes b) { return count(acc, lt_u16(a, b)); }
  static H count_gt(H acc, ComparableCodes a, ComparableCodes b) { return count(acc, gt_u16(a, b)); }
  static H sub_h(H a, H b) { return _mm_sub_epi16(a, b); }
  static uint64_t sum_h(H acc) {
    __m128i x = _mm_madd_epi16(acc, _mm_set1_epi16(1));  // lanes below 2^15: exact
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
  }

  // Stores the lanes of m of v, in order, at e (one shuffle from kPack);
  // returns the end of them. Writes a whole vector at e: the buffer has
  // kCodes codes of room past any end the caller allows.
  static uint16_t* compress_store(uint16_t* e, HM m, H v) {
    const uint32_t lanes = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m, _mm_setzero_si128()))) & 0xFF;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e),
                     _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[lanes]))));
    return e + __builtin_popcount(lanes);
  }

  // ---- Grey mapping --------------------------------------------------------------
  static I widen_codes(const uint16_t* p) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  // Signed saturation to 16 bits keeps the sign and anything above 255
  // above 255; the unsigned saturation to bytes then clips.
  static void store_bytes(uint8_t* out, I a, I b, I c, I d) {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  }
};

}  // namespace palvex
