// The lane type (core/wide/lanes.hpp) of the AVX2 paths (AVX2 + FMA): 8
// lanes of 32 bits or 16 lanes of 16 bits per vector; a lane mask is a
// vector whose lanes are all ones or all zeros.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "core/arch/pack_table.hpp"

namespace palvex {

struct LanesAvx2 {
  static constexpr int kWidth = 8;
  static constexpr int kCodes = 16;
  static constexpr bool kFusedMultiplyAdd = true;

  using F = __m256;
  using I = __m256i;
  using M = __m256i;
  using D = __m256d;
  using H = __m256i;
  using ComparableCodes = __m256i;  // codes with the top bit flipped: signed compares then order them as unsigned
  using HM = __m256i;

  // ---- 32-bit lanes --------------------------------------------------------
  static I load_i(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static void store_f(float* p, F v) { _mm256_storeu_ps(p, v); }
  static F as_f(I v) { return _mm256_castsi256_ps(v); }
  static I as_i(F v) { return _mm256_castps_si256(v); }
  static I set1_i(int32_t x) { return _mm256_set1_epi32(x); }
  static F set1_f(float x) { return _mm256_set1_ps(x); }
  static I add_i(I a, I b) { return _mm256_add_epi32(a, b); }
  static I sub_i(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I and_i(I a, I b) { return _mm256_and_si256(a, b); }
  static I or_i(I a, I b) { return _mm256_or_si256(a, b); }
  static I or_and_i(I a, I b, I c) { return _mm256_or_si256(a, _mm256_and_si256(b, c)); }
  static M lt_u32(I a, I b) {
    const __m256i flip = _mm256_set1_epi32(INT32_MIN);
    return _mm256_cmpgt_epi32(_mm256_xor_si256(b, flip), _mm256_xor_si256(a, flip));
  }
  static I select_i(M m, I yes, I no) { return _mm256_blendv_epi8(no, yes, m); }
  static F select_f(M m, F yes, F no) { return _mm256_blendv_ps(no, yes, _mm256_castsi256_ps(m)); }
  // The second operand where either is NaN or both are zeros.
  static F max(F a, F b) { return _mm256_max_ps(a, b); }
  static F min(F a, F b) { return _mm256_min_ps(a, b); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F div(F a, F b) { return _mm256_div_ps(a, b); }
  static F fmadd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
  static F fnmadd(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }
  static M neq_ordered(F a, F b) { return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_NEQ_OQ)); }
  static M neq_unordered(F a, F b) { return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_NEQ_UQ)); }
  static M lt_f(F a, F b) { return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_LT_OQ)); }
  static F cvt_i2f(I v) { return _mm256_cvtepi32_ps(v); }
  static I cvtt_f2i(F v) { return _mm256_cvttps_epi32(v); }
  static M or_m(M a, M b) { return _mm256_or_si256(a, b); }
  static M and_m(M a, M b) { return _mm256_and_si256(a, b); }
  static bool any(M m) { return !_mm256_testz_si256(m, m); }

  static H pack_low16(I a, I b) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    // The unsigned saturation keeps lanes of 0..65535; the pack interleaves
    // 128-bit halves, the permute restores the order.
    const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
    return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
  }
  static void store_h(uint16_t* p, H v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

  // Two gathers of the 32-bit words at the codes (the low halves are the codes).
  static H sample_codes(const uint16_t* in, const uint8_t* offsets) {
    const __m256i lane = _mm256_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112);
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets));
    const __m256i at0 = _mm256_add_epi32(lane, _mm256_cvtepu8_epi32(at));
    const __m256i at1 = _mm256_add_epi32(_mm256_add_epi32(lane, _mm256_set1_epi32(128)),
                                         _mm256_cvtepu8_epi32(_mm_srli_si128(at, 8)));
    const int* words = reinterpret_cast<const int*>(in);
    return pack_low16(_mm256_i32gather_epi32(words, at0, 2), _mm256_i32gather_epi32(words, at1, 2));
  }

  // ---- Doubles -------------------------------------------------------------------
  static D lo_d(F v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
  static D hi_d(F v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
  static D lo_d(I v) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)); }
  static D hi_d(I v) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)); }
  static F join_f(D lo, D hi) { return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)); }
  static I join_round_i(D lo, D hi) { return _mm256_set_m128i(_mm256_cvtpd_epi32(hi), _mm256_cvtpd_epi32(lo)); }
  static D set1_d(double x) { return _mm256_set1_pd(x); }
  static D mul_d(D a, D b) { return _mm256_mul_pd(a, b); }
  static D fmadd_d(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }
  static D fnmadd_d(D a, D b, D c) { return _mm256_fnmadd_pd(a, b, c); }

  // ---- 16-bit codes --------------------------------------------------------------
  static H load_h(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static H set1_h(uint32_t x) { return _mm256_set1_epi16(static_cast<short>(x)); }
  static ComparableCodes comparable(H v) { return _mm256_xor_si256(v, _mm256_set1_epi16(static_cast<short>(0x8000))); }
  static HM lt_u16(ComparableCodes a, ComparableCodes b) { return _mm256_cmpgt_epi16(b, a); }
  static HM gt_u16(ComparableCodes a, ComparableCodes b) { return _mm256_cmpgt_epi16(a, b); }
  static HM or_hm(HM a, HM b) { return _mm256_or_si256(a, b); }
  static HM and_hm(HM a, HM b) { return _mm256_and_si256(a, b); }
  static H zero_h() { return _mm256_setzero_si256(); }
  static H count(H acc, HM m) { return _mm256_sub_epi16(acc, m); }  // a set lane is -1
  static H count_lt(H acc, ComparableCodes a, ComparableCodes b) { return count(acc, lt_u16(a, b)); }
  static H count_gt(H acc, ComparableCodes a, ComparableCodes b) { return count(acc, gt_u16(a, b)); }
  static H sub_h(H a, H b) { return _mm256_sub_epi16(a, b); }
  static uint64_t sum_h(H acc) {
    const __m256i pairs = _mm256_madd_epi16(acc, _mm256_set1_epi16(1));
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
  }


  // Stores the lanes of m of v, in order, at e (each half of 8 lanes packed
  // by a shuffle from kPack); returns the end of them. Writes 16 bytes past
  // the end at most: the buffer has kCodes codes of room past any end the
  // caller allows.
  static uint16_t* compress_store(uint16_t* e, HM m, H v) {
    // One byte per lane, lanes 0-7 in bits 0-7 and lanes 8-15 in bits 16-23.
    const uint32_t mm = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(m, _mm256_setzero_si256())));
    const uint32_t low = mm & 0xFF, high = (mm >> 16) & 0xFF;
    const __m128i lo = _mm_shuffle_epi8(_mm256_castsi256_si128(v),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[low])));
    const __m128i hi = _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[high])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e), lo);
    e += __builtin_popcount(low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e), hi);
    return e + __builtin_popcount(high);
  }

  // ---- Grey mapping --------------------------------------------------------------
  static I widen_codes(const uint16_t* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void store_bytes(uint8_t* out, I a, I b, I c, I d) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(bytes, order));
  }
};

}  // namespace palvex
