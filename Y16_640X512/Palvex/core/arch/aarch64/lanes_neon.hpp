// The lane type (core/wide/lanes.hpp) of the NEON paths (Advanced SIMD of
// every ARMv8-A processor, with fused multiply-add): 4 lanes of 32 bits or 8
// lanes of 16 bits per vector; a lane mask is a vector whose lanes are all
// ones or all zeros.
//
// Where NEON's instruction differs from what the contract gives, the
// operation is built to give the contract's bits: max and min pick by a
// compare (the second operand where either is NaN or both are zeros, where
// fmax would give the NaN or +0), and the truncation gives INT32_MIN for NaN
// and out-of-range lanes (fcvtzs saturates and gives 0 for NaN). FPCR.FZ,
// set by kFpFlush, flushes subnormal inputs and results as FTZ and DAZ do.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "core/arch/pack_table.hpp"

namespace palvex {

struct LanesNeon {
  static constexpr int kWidth = 4;
  static constexpr int kCodes = 8;
  static constexpr bool kFusedMultiplyAdd = true;

  using F = float32x4_t;
  using I = int32x4_t;
  using M = uint32x4_t;
  using D = float64x2_t;
  using H = uint16x8_t;
  using ComparableCodes = uint16x8_t;  // NEON compares 16-bit lanes unsigned
  using HM = uint16x8_t;

  // ---- 32-bit lanes --------------------------------------------------------
  // Byte loads and stores: the pointers need not be aligned to their lanes.
  static I load_i(const void* p) { return vreinterpretq_s32_u8(vld1q_u8(static_cast<const uint8_t*>(p))); }
  static void store_f(float* p, F v) { vst1q_u8(reinterpret_cast<uint8_t*>(p), vreinterpretq_u8_f32(v)); }
  static F as_f(I v) { return vreinterpretq_f32_s32(v); }
  static I as_i(F v) { return vreinterpretq_s32_f32(v); }
  static I set1_i(int32_t x) { return vdupq_n_s32(x); }
  static F set1_f(float x) { return vdupq_n_f32(x); }
  static I add_i(I a, I b) { return vaddq_s32(a, b); }
  static I sub_i(I a, I b) { return vsubq_s32(a, b); }
  static I and_i(I a, I b) { return vandq_s32(a, b); }
  static I or_i(I a, I b) { return vorrq_s32(a, b); }
  static I or_and_i(I a, I b, I c) { return vorrq_s32(a, vandq_s32(b, c)); }
  static M lt_u32(I a, I b) { return vcltq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)); }
  static I select_i(M m, I yes, I no) { return vbslq_s32(m, yes, no); }
  static F select_f(M m, F yes, F no) { return vbslq_f32(m, yes, no); }
  // The second operand where either is NaN or both are zeros.
  static F max(F a, F b) { return vbslq_f32(vcgtq_f32(a, b), a, b); }
  static F min(F a, F b) { return vbslq_f32(vcltq_f32(a, b), a, b); }
  static F add(F a, F b) { return vaddq_f32(a, b); }
  static F mul(F a, F b) { return vmulq_f32(a, b); }
  static F div(F a, F b) { return vdivq_f32(a, b); }
  static F fmadd(F a, F b, F c) { return vfmaq_f32(c, a, b); }   // a * b + c, one rounding
  static F fnmadd(F a, F b, F c) { return vfmsq_f32(c, a, b); }  // c - a * b, one rounding
  static M neq_ordered(F a, F b) { return vorrq_u32(vcltq_f32(a, b), vcltq_f32(b, a)); }
  static M neq_unordered(F a, F b) { return vmvnq_u32(vceqq_f32(a, b)); }
  static M lt_f(F a, F b) { return vcltq_f32(a, b); }
  static F cvt_i2f(I v) { return vcvtq_f32_s32(v); }
  // Truncation toward zero; NaN and lanes of magnitude 2^31 or more give
  // INT32_MIN (-2^31 itself converts to it exactly).
  static I cvtt_f2i(F v) {
    const uint32x4_t in_range = vcaltq_f32(v, vdupq_n_f32(2147483648.0f));
    return vbslq_s32(in_range, vcvtq_s32_f32(v), vdupq_n_s32(INT32_MIN));
  }
  static M or_m(M a, M b) { return vorrq_u32(a, b); }
  static M and_m(M a, M b) { return vandq_u32(a, b); }
  static bool any(M m) { return vmaxvq_u32(m) != 0; }

  // The low halves of the lanes of a, then of b: the even 16-bit lanes.
  static H pack_low16(I a, I b) { return vuzp1q_u16(vreinterpretq_u16_s32(a), vreinterpretq_u16_s32(b)); }
  static void store_h(uint16_t* p, H v) { vst1q_u16(p, v); }

  static H sample_codes(const uint16_t* in, const uint8_t* offsets) {
    uint16_t s[8];
    for (int l = 0; l < 8; ++l) s[l] = in[16 * l + offsets[l]];
    return vld1q_u16(s);
  }

  // ---- Doubles -------------------------------------------------------------------
  static D lo_d(F v) { return vcvt_f64_f32(vget_low_f32(v)); }
  static D hi_d(F v) { return vcvt_high_f64_f32(v); }
  static D lo_d(I v) { return vcvtq_f64_s64(vmovl_s32(vget_low_s32(v))); }
  static D hi_d(I v) { return vcvtq_f64_s64(vmovl_high_s32(v)); }
  static F join_f(D lo, D hi) { return vcvt_high_f32_f64(vcvt_f32_f64(lo), hi); }
  // Rounded to the nearest integer, ties to even.
  static I join_round_i(D lo, D hi) {
    return vcombine_s32(vmovn_s64(vcvtnq_s64_f64(lo)), vmovn_s64(vcvtnq_s64_f64(hi)));
  }
  static D set1_d(double x) { return vdupq_n_f64(x); }
  static D mul_d(D a, D b) { return vmulq_f64(a, b); }
  static D fmadd_d(D a, D b, D c) { return vfmaq_f64(c, a, b); }
  static D fnmadd_d(D a, D b, D c) { return vfmsq_f64(c, a, b); }

  // ---- 16-bit codes --------------------------------------------------------------
  static H load_h(const uint16_t* p) { return vld1q_u16(p); }
  static H set1_h(uint32_t x) { return vdupq_n_u16(static_cast<uint16_t>(x)); }
  static ComparableCodes comparable(H v) { return v; }
  static HM lt_u16(ComparableCodes a, ComparableCodes b) { return vcltq_u16(a, b); }
  static HM gt_u16(ComparableCodes a, ComparableCodes b) { return vcgtq_u16(a, b); }
  static HM or_hm(HM a, HM b) { return vorrq_u16(a, b); }
  static HM and_hm(HM a, HM b) { return vandq_u16(a, b); }
  static H zero_h() { return vdupq_n_u16(0); }
  static H count(H acc, HM m) { return vsubq_u16(acc, m); }  // a set lane is 0xFFFF
  static H count_lt(H acc, ComparableCodes a, ComparableCodes b) { return count(acc, lt_u16(a, b)); }
  static H count_gt(H acc, ComparableCodes a, ComparableCodes b) { return count(acc, gt_u16(a, b)); }
  static H sub_h(H a, H b) { return vsubq_u16(a, b); }
  static uint64_t sum_h(H acc) { return vaddlvq_u16(acc); }

  // Stores the lanes of m of v, in order, at e (one table lookup with a
  // shuffle from kPack; its 0x80 indices give zeros); returns the end of
  // them. Writes a whole vector at e: the buffer has kCodes codes of room
  // past any end the caller allows.
  static uint16_t* compress_store(uint16_t* e, HM m, H v) {
    static constexpr uint16_t kBit[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const uint32_t lanes = vaddvq_u16(vandq_u16(m, vld1q_u16(kBit)));
    const uint8x16_t shuffle = vld1q_u8(kPack.shuffle[lanes]);
    vst1q_u16(e, vreinterpretq_u16_u8(vqtbl1q_u8(vreinterpretq_u8_u16(v), shuffle)));
    return e + __builtin_popcount(lanes);
  }

  // ---- Grey mapping --------------------------------------------------------------
  static I widen_codes(const uint16_t* p) { return vreinterpretq_s32_u32(vmovl_u16(vld1_u16(p))); }
  // Signed saturation to 16 bits keeps the sign and anything above 255
  // above 255; the unsigned saturation to bytes then clips.
  static void store_bytes(uint8_t* out, I a, I b, I c, I d) {
    const int16x8_t ab = vcombine_s16(vqmovn_s32(a), vqmovn_s32(b));
    const int16x8_t cd = vcombine_s16(vqmovn_s32(c), vqmovn_s32(d));
    vst1q_u8(out, vcombine_u8(vqmovun_s16(ab), vqmovun_s16(cd)));
  }
};

}  // namespace palvex
