// The lane type (core/wide/lanes.hpp) of the AVX-512 paths
// (F/BW/DQ/VL/VBMI2): 16 lanes of 32 bits or 32 lanes of 16 bits per vector,
// lane masks in mask registers.
#pragma once

#include "core/arch/x86/avx512_intrin.hpp"

#include <cstdint>

namespace palvex {

struct LanesAvx512 {
  static constexpr int kWidth = 16;  // 32-bit lanes per vector
  static constexpr int kCodes = 32;  // 16-bit lanes per vector
  static constexpr bool kFusedMultiplyAdd = true;

  using F = __m512;   // floats
  using I = __m512i;  // 32-bit integers
  using M = __mmask16;  // a mask of 32-bit lanes
  using D = __m512d;  // half a vector's lanes as doubles
  using H = __m512i;  // 16-bit codes
  using ComparableCodes = __m512i;  // codes in the form the unsigned compares take
  using HM = __mmask32;  // a mask of 16-bit lanes

  // ---- 32-bit lanes --------------------------------------------------------
  static I load_i(const void* p) { return _mm512_loadu_si512(p); }
  static void store_f(float* p, F v) { _mm512_storeu_ps(p, v); }
  static F as_f(I v) { return _mm512_castsi512_ps(v); }
  static I as_i(F v) { return _mm512_castps_si512(v); }
  static I set1_i(int32_t x) { return _mm512_set1_epi32(x); }
  static F set1_f(float x) { return _mm512_set1_ps(x); }
  static I add_i(I a, I b) { return _mm512_add_epi32(a, b); }
  static I sub_i(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I and_i(I a, I b) { return _mm512_and_si512(a, b); }
  static I or_i(I a, I b) { return _mm512_or_si512(a, b); }
  // a | (b & c) in one instruction.
  static I or_and_i(I a, I b, I c) { return _mm512_ternarylogic_epi32(a, b, c, 0xF8); }
  static M lt_u32(I a, I b) { return _mm512_cmplt_epu32_mask(a, b); }
  static I select_i(M m, I yes, I no) { return _mm512_mask_mov_epi32(no, m, yes); }
  static F select_f(M m, F yes, F no) { return _mm512_mask_mov_ps(no, m, yes); }
  // The second operand where either is NaN or both are zeros.
  static F max(F a, F b) { return _mm512_max_ps(a, b); }
  static F min(F a, F b) { return _mm512_min_ps(a, b); }
  static F add(F a, F b) { return _mm512_add_ps(a, b); }
  static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static F div(F a, F b) { return _mm512_div_ps(a, b); }
  static F fmadd(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }    // a * b + c, one rounding
  static F fnmadd(F a, F b, F c) { return _mm512_fnmadd_ps(a, b, c); }  // c - a * b, one rounding
  static M neq_ordered(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NEQ_OQ); }
  // a != b, or either is NaN.
  static M neq_unordered(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NEQ_UQ); }
  static M lt_f(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static F cvt_i2f(I v) { return _mm512_cvtepi32_ps(v); }
  // Truncation toward zero; NaN and out-of-range lanes give INT32_MIN.
  static I cvtt_f2i(F v) { return _mm512_cvttps_epi32(v); }
  static M or_m(M a, M b) { return _kor_mask16(a, b); }
  static M and_m(M a, M b) { return _kand_mask16(a, b); }
  static bool any(M m) { return m != 0; }

  // The low 16 bits of the lanes of a, then of b, in order.
  static H pack_low16(I a, I b) {
    const __m512i low_words = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30,
                                               28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    return _mm512_permutex2var_epi16(a, low_words, b);
  }
  static void store_h(uint16_t* p, H v) { _mm512_storeu_si512(p, v); }

  // Each vector of 32 codes holds two groups: one permute with a mask of
  // two lanes takes their samples into place (lane 2v from group 2v at its
  // offset, lane 2v + 1 from group 2v + 1 at 16 + its offset).
  static H sample_codes(const uint16_t* in, const uint8_t* offsets) {
    const __m512i at = _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets))),
                                        _mm512_set1_epi32(0x00100000));
    __m512i out = _mm512_setzero_si512();
    for (int v = 0; v < 16; ++v)
      out = _mm512_mask_permutexvar_epi16(out, static_cast<__mmask32>(3u << (2 * v)), at, _mm512_loadu_si512(in + 32 * v));
    return out;
  }

  // ---- Doubles: each half of a vector's lanes ----------------------------------
  static D lo_d(F v) { return _mm512_cvtps_pd(_mm512_castps512_ps256(v)); }
  static D hi_d(F v) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1)); }
  static D lo_d(I v) { return _mm512_cvtepi32_pd(_mm512_castsi512_si256(v)); }
  static D hi_d(I v) { return _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)); }
  static F join_f(D lo, D hi) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)), _mm512_cvtpd_ps(hi), 1);
  }
  // Rounded to the nearest integer (ties to even) under the kernels' mode.
  static I join_round_i(D lo, D hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtpd_epi32(lo)), _mm512_cvtpd_epi32(hi), 1);
  }
  static D set1_d(double x) { return _mm512_set1_pd(x); }
  static D mul_d(D a, D b) { return _mm512_mul_pd(a, b); }
  static D fmadd_d(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }
  static D fnmadd_d(D a, D b, D c) { return _mm512_fnmadd_pd(a, b, c); }

  // ---- 16-bit codes --------------------------------------------------------------
  static H load_h(const uint16_t* p) { return _mm512_loadu_si512(p); }
  static H set1_h(uint32_t x) { return _mm512_set1_epi16(static_cast<short>(x)); }
  static ComparableCodes comparable(H v) { return v; }
  static HM lt_u16(ComparableCodes a, ComparableCodes b) { return _mm512_cmplt_epu16_mask(a, b); }
  static HM gt_u16(ComparableCodes a, ComparableCodes b) { return _mm512_cmpgt_epu16_mask(a, b); }
  static HM or_hm(HM a, HM b) { return _kor_mask32(a, b); }
  static HM and_hm(HM a, HM b) { return _kand_mask32(a, b); }
  static H zero_h() { return _mm512_setzero_si512(); }
  // acc + 1 in the lanes of m.
  static H count(H acc, HM m) { return _mm512_mask_sub_epi16(acc, m, acc, _mm512_set1_epi16(-1)); }
  // acc + 1 where a < b (a > b), in vector arithmetic: the unsigned
  // saturating difference is nonzero exactly there. Keeps the compares into
  // mask registers, of which this processor family issues fewer per cycle,
  // for the masks that are needed as masks.
  static H count_lt(H acc, ComparableCodes a, ComparableCodes b) {
    return _mm512_add_epi16(acc, _mm512_min_epu16(_mm512_subs_epu16(b, a), _mm512_set1_epi16(1)));
  }
  static H count_gt(H acc, ComparableCodes a, ComparableCodes b) { return count_lt(acc, b, a); }
  static H sub_h(H a, H b) { return _mm512_sub_epi16(a, b); }
  static uint64_t sum_h(H acc) {
    const __m512i pairs = _mm512_madd_epi16(acc, _mm512_set1_epi16(1));  // lanes below 2^15: exact
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm512_reduce_add_epi32(pairs)));
  }
  // Stores the lanes of m of v, in order, at e; returns the end of them.
  // Writes a whole vector at e: the buffer has kCodes codes of room past
  // any end the caller allows.
  static uint16_t* compress_store(uint16_t* e, HM m, H v) {
    _mm512_storeu_si512(e, _mm512_maskz_compress_epi16(m, v));
    return e + __builtin_popcount(m);
  }

  // ---- Grey mapping --------------------------------------------------------------
  // Codes p[0 .. kWidth) as 32-bit lanes.
  static I widen_codes(const uint16_t* p) {
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  // Four vectors of grey values (any int32) to 4 * kWidth bytes in order,
  // clipped to 0..255: signed saturation to 16 bits keeps the sign and
  // anything above 255 above 255; the unsigned saturation to bytes then
  // clips. The packs work within 128-bit lanes; the permute restores order.
  static void store_bytes(uint8_t* out, I a, I b, I c, I d) {
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(a, b), _mm512_packs_epi32(c, d));
    _mm512_storeu_si512(out, _mm512_permutexvar_epi32(order, bytes));
  }
};

}  // namespace palvex
