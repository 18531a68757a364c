// The model's per-sample step (limit_scale_code_scalar, palvex_core.hpp) over a
// lane type (lanes.hpp): limit, scale into the scaled buffer and the AD
// code, every bit as the portable path gives it.
#pragma once

#include <cstring>

#include "core/palvex_core.hpp"
#include "core/wide/subnormal.hpp"

namespace palvex {
namespace wide {
namespace {

// Limit: below 0 -> +0, above 3.3f -> 3.3f; -0 and NaN of either sign pass:
// max(0, v) keeps -0 and NaN (the second operand) and gives +0 below 0;
// min(3.3f, .) gives 3.3f above it, the same as comparing the widened sample
// with the double 3.3. DAZ would read a subnormal as a zero: those are tiny
// lanes, limited after they are scaled up into the normal range.
//
// Scale: s = ((double)v / 3.3) * 16383 rounded to single. The common lanes
// use single-precision products, with the gain G = 16383 / 3.3 split into a
// high part kGainHi (G rounded to single) and the rest Glo = G - kGainHi
// (about 2^-26.7 G, positive). One FMA rounds v * kGainHi + lo once, with
// lo = v * Glo * (1 + d) rounded, for d = +2^-16 (up) and d = -2^-16 (down).
// Both rounded products are within 2^-23 relative of v * Glo * (1 + d), so
// the two FMA operands bracket the exact product v * G, and with it the
// double computation's product (within 2^-51 relative of v * G: the bracket
// is some 2^-43 wide), by a wide margin. Where the two roundings agree, the
// rounding of the double product gives the same float: that is s. Where they
// differ, the product lies near a halfway point between two floats and the
// lane is undecided. Lanes at or above kSmallestDirect keep every term of
// this far above 2^-126, so FTZ changes nothing.
//
// Tiny lanes (0 < |v| < kSmallestDirect = 2^-63) are rare except in frames
// of their own kind; a group of vectors holding one takes limit_scale_tiny: tiny
// samples scaled by 2^64 from their integer bits (below 2, so the limit
// leaves them alone; negative ones become +0 there), the same products, and
// the result scaled back by 2^-64, exact for results of 2^-126 and above.
// The results below 2^-126 come from subnormal inputs with significand m:
// there the exact value is m * 54610 / 11 steps of 2^-149, at least 1/22 of
// a step from any halfway point, so the nearest integer to m * (16383 / 3.3)
// in double is the subnormal's bit pattern.
//
// Lane types without a fused multiply-add (L::kFusedMultiplyAdd false)
// bracket the product in double instead: up and down are v * kGainUpDouble
// and v * kGainDownDouble, each rounded to double and then to single, the
// gains being G * (1 + 2^-40) and G * (1 - 2^-40) rounded to double. The
// exact products lie more than 2^-41 relative on either side of v * G, the
// double computation's product within 2^-51 of it, and both roundings are
// monotonic: up is at or above s, down at or below it, and where they agree
// they are s.
//
// A vector with a doubtful lane takes the double computation for all its
// lanes (see scale): the sample widened to double, divided by 3.3 exactly
// (a product by the rounded reciprocal corrected by its residual, one FMA
// each: correctly rounded for every float input, which `make exhaustive`
// checks; without FMA, the division itself), times 16383, rounded to single.
//
// AD code: the model's MapVotageToAD at 3.33 V, with the division by 3.33f
// also as a product by the reciprocal and one FMA correction: the same codes
// as vdivps for every float (for quotients so small that the correction
// underflows, both give code 0); without FMA, the division itself. `make
// exhaustive` holds the whole per-sample path, over every input, against the
// portable one.
inline constexpr double kScaleGain = kScaleFactor / kVoltageLimit;
inline constexpr float kGainHi = static_cast<float>(kScaleGain);
inline constexpr double kGainLo = kScaleGain - static_cast<double>(kGainHi);
inline constexpr float kGainLoUp = static_cast<float>(kGainLo * (1.0 + 0x1p-16));
inline constexpr float kGainLoDown = static_cast<float>(kGainLo * (1.0 - 0x1p-16));
static_assert(kGainLo > 0.0 && kGainLo < kScaleGain * 0x1p-26, "the low part of the gain is small and positive");
inline constexpr double kGainUpDouble = kScaleGain * (1.0 + 0x1p-40);
inline constexpr double kGainDownDouble = kScaleGain * (1.0 - 0x1p-40);
inline constexpr uint32_t kSmallestDirectBits = 0x20000000u;  // 2^-63
inline constexpr double kRecip33 = 1.0 / kVoltageLimit;
inline constexpr float kRecip333 = 1.0f / kModelFullScaleVoltage;

// The lanes of positive subnormal samples (bits 1 to 0x007FFFFF).
template <class L>
inline typename L::M positive_subnormals(typename L::I raw) {
  return L::lt_u32(L::sub_i(raw, L::set1_i(1)), L::set1_i(0x007FFFFF));
}

// Lanes for the exact path by their input bits: nonzero |v| < kSmallestDirect.
template <class L>
inline typename L::M tiny_lanes(typename L::I bits) {
  return nonzero_below<L>(bits, kSmallestDirectBits);
}

// ((double)x / 3.3) * 16383 for one half of the lanes, exactly as documented.
template <class L>
inline typename L::D scale_exact_d(typename L::D x) {
  const typename L::D d = L::set1_d(kVoltageLimit);
  typename L::D q;
  if constexpr (L::kFusedMultiplyAdd) {
    const typename L::D r = L::set1_d(kRecip33);
    const typename L::D q0 = L::mul_d(x, r);
    q = L::fmadd_d(L::fnmadd_d(q0, d, x), r, q0);
  } else {
    q = L::div_d(x, d);
  }
  return L::mul_d(q, L::set1_d(kScaleFactor));
}

// The double computation for all lanes of x (no tiny lanes), rounded to
// single; NaN lanes give some NaN.
template <class L>
inline typename L::F scale_double(typename L::F x) {
  return L::join_f(scale_exact_d<L>(L::lo_d(x)), scale_exact_d<L>(L::hi_d(x)));
}

// The scale step of limited samples x (the scaled buffer's values),
// and what x itself decides: zeros keep their sign (the products give +0
// for -0; every other limited sample already has the result's sign), and a
// NaN passes on quieted, sign and payload kept, as the double computation
// passes it on. The NaN is taken
// from the sample, not from the arithmetic: which NaN an FMA passes on
// depends on its operand order, and some emulators give the default NaN.
//
// The split-gain products decide every lane but those near a rounding
// boundary (the two perturbed roundings differ) and NaN lanes (they
// compare unordered); a vector holding either, rare on most frames, takes
// the double computation for its undecided lanes and the sample for its NaN
// lanes.
//
// The common path takes the undecided vectors' work out of line
// (kRareOutOfLine): inlined, its double products and constants would take
// registers from the loop (AVX2 has 16). The tiny lanes' path, rare itself,
// keeps it inline and takes the NaN lanes without a branch: its frames
// (arbitrary bits) hold NaN in one vector of sixteen, a branch that would
// mispredict there; only lanes near a rounding boundary branch.
template <class L>
[[gnu::always_inline]] inline typename L::F decided(typename L::F x, typename L::F up, typename L::F down) {
  using F = typename L::F;
  F s = up;
  if (L::any(L::neq_ordered(up, down))) s = scale_double<L>(x);
  const F quiet = L::as_f(L::or_i(L::as_i(x), L::set1_i(0x00400000)));
  return L::select_f(L::neq_unordered(x, x), quiet, s);
}

template <class L>
[[gnu::noinline]] typename L::F scale_undecided(typename L::F x, typename L::F up, typename L::F down) {
  return decided<L>(x, up, down);
}

template <class L, bool kRareOutOfLine>
inline typename L::F scale(typename L::F x) {
  using F = typename L::F;
  F up, down;
  if constexpr (L::kFusedMultiplyAdd) {
    const F gain_hi = L::set1_f(kGainHi);
    up = L::fmadd(x, gain_hi, L::mul(x, L::set1_f(kGainLoUp)));
    down = L::fmadd(x, gain_hi, L::mul(x, L::set1_f(kGainLoDown)));
  } else {
    const typename L::D lo = L::lo_d(x), hi = L::hi_d(x);
    const typename L::D gain_up = L::set1_d(kGainUpDouble), gain_down = L::set1_d(kGainDownDouble);
    up = L::join_f(L::mul_d(lo, gain_up), L::mul_d(hi, gain_up));
    down = L::join_f(L::mul_d(lo, gain_down), L::mul_d(hi, gain_down));
  }
  F s = up;
  if constexpr (kRareOutOfLine) {
    if (L::any(L::neq_unordered(up, down))) s = scale_undecided<L>(x, up, down);
  } else {
    s = decided<L>(x, up, down);
  }
  return L::as_f(L::or_and_i(L::as_i(s), L::as_i(x), L::set1_i(INT32_MIN)));
}

// A vector without tiny lanes: the limit with max and min, the products.
template <class L>
inline typename L::F limit_scale_common(typename L::I raw) {
  return scale<L, true>(L::min(L::set1_f(kVoltageLimitSingle), L::max(L::set1_f(0.0f), L::as_f(raw))));
}

// A vector with tiny lanes. Each tiny lane times 2^64, from its bits: a
// normal sample's exponent raised by 64; a positive subnormal's bits are its
// significand m, and m * 2^-85 is the sample times 2^64; a negative
// subnormal raised by 64 in its exponent field is some negative normal
// number, which the limit turns into +0 as it does the sample. Then the
// common limit and products, and the tiny lanes scaled back, exact for
// results of 2^-126 and above; the smaller ones come out as zeros (FTZ), for
// subnormal_results.
template <class L>
inline typename L::F limit_scale_tiny(typename L::I raw, typename L::M tiny) {
  using F = typename L::F;
  const F raised = L::as_f(L::add_i(raw, L::set1_i(64 << 23)));
  const F up = L::select_f(positive_subnormals<L>(raw), L::mul(L::cvt_i2f(raw), L::set1_f(0x1p-85f)), raised);
  const F x = L::select_f(tiny, up, L::as_f(raw));
  const F s = scale<L, false>(L::min(L::set1_f(kVoltageLimitSingle), L::max(L::set1_f(0.0f), x)));
  return L::select_f(tiny, L::mul(s, L::set1_f(0x1p-64f)), s);
}

// Lanes whose sample may be a positive subnormal with a result below 2^-126:
// significands below about 2^23 / 4964.5 = 1689.7, with some margin.
inline constexpr int32_t kSmallSubnormals = 1800;
template <class L>
inline typename L::M small_subnormals(typename L::I raw) {
  return L::lt_u32(L::sub_i(raw, L::set1_i(1)), L::set1_i(kSmallSubnormals - 1));
}

// The results below 2^-126 of limit_scale_tiny (zeros there) from the integer
// bits: the sample's significand m times 16383 / 3.3 in double, rounded to
// an integer, is the result's bit pattern (see above).
template <class L>
inline typename L::F subnormal_results(typename L::I raw, typename L::F s) {
  const auto below = L::and_m(positive_subnormals<L>(raw), L::lt_f(s, L::set1_f(0x1p-126f)));
  const typename L::D g = L::set1_d(kScaleGain);
  const typename L::I bits = L::join_round_i(L::mul_d(L::lo_d(raw), g), L::mul_d(L::hi_d(raw), g));
  return L::select_f(below, L::as_f(bits), s);
}

// The model's AD codes of the scaled buffer's values s (32-bit lanes;
// low 16 bits kept).
template <class L>
inline typename L::I model_codes(typename L::F s) {
  typename L::F q;
  if constexpr (L::kFusedMultiplyAdd) {
    const typename L::F r = L::set1_f(kRecip333);
    const typename L::F q0 = L::mul(s, r);
    q = L::fmadd(L::fnmadd(q0, L::set1_f(kModelFullScaleVoltage), s), r, q0);
  } else {
    q = L::div(s, L::set1_f(kModelFullScaleVoltage));
  }
  return L::cvtt_f2i(L::mul(q, L::set1_f(static_cast<float>(kFullScaleModel))));
}

// The scaled buffer's values and AD codes of kGroup samples at in (raw
// bytes). One branch per group: tiny lanes are absent from most frames and
// fill the others, and a group of 32 lanes (two vectors of 16, four of 8)
// keeps the branch predictable on a frame of arbitrary bits too.
inline constexpr int kGroup = 32;

// Stores the scaled buffer's values s and their AD codes, V = kGroup /
// kWidth vectors.
template <class L>
inline void store_group(const typename L::F* s, float* scaled, uint16_t* ad) {
  constexpr int W = L::kWidth;
  constexpr int V = kGroup / W;
  for (int v = 0; v < V; v += 2) {
    L::store_f(scaled + W * v, s[v]);
    L::store_f(scaled + W * (v + 1), s[v + 1]);
    L::store_h(ad + W * v, L::pack_low16(model_codes<L>(s[v]), model_codes<L>(s[v + 1])));
  }
}

// The raw samples of a group and their tiny lanes, and whether there are any.
// Lane types without a fused multiply-add, at fewer lanes per vector, take
// the group's least magnitude less one (unsigned, lane-wise) first, and each
// vector's tiny lanes only when the group holds one.
template <class L>
[[gnu::always_inline]] inline bool load_group(const unsigned char* in, typename L::I* raw, typename L::M* tiny) {
  constexpr int W = L::kWidth;
  constexpr int V = kGroup / W;
  if constexpr (!L::kFusedMultiplyAdd) {
    const typename L::I magnitude = L::set1_i(0x7FFFFFFF), one = L::set1_i(1);
    typename L::I least = L::set1_i(-1);
    for (int v = 0; v < V; ++v) {
      raw[v] = L::load_i(in + 4 * W * v);
      least = L::min_u32(least, L::sub_i(L::and_i(raw[v], magnitude), one));
    }
    if (!L::any(L::lt_u32(least, L::set1_i(static_cast<int32_t>(kSmallestDirectBits - 1))))) return false;
    for (int v = 0; v < V; ++v) tiny[v] = tiny_lanes<L>(raw[v]);
    return true;
  }
  raw[0] = L::load_i(in);
  tiny[0] = tiny_lanes<L>(raw[0]);
  auto any = tiny[0];
  for (int v = 1; v < V; ++v) {
    raw[v] = L::load_i(in + 4 * W * v);
    tiny[v] = tiny_lanes<L>(raw[v]);
    any = L::or_m(any, tiny[v]);
  }
  return L::any(any);
}

template <class L>
[[gnu::always_inline]] inline void common_group(const typename L::I* raw, float* scaled, uint16_t* ad) {
  typename L::F s[kGroup / L::kWidth];
  for (int v = 0; v < kGroup / L::kWidth; ++v) s[v] = limit_scale_common<L>(raw[v]);
  store_group<L>(s, scaled, ad);
}

// Lane types without a fused multiply-add (fewer lanes, dearer products):
// a group whose samples all lie at or above 3.3f, or all below 0, stores the
// known results: those of a sample limited to 3.3f, as the portable
// per-sample step gives them, or +0 and code 0. A group holding -0, +0,
// NaN, a positive tiny sample or a sample within the range takes the
// products. The test reads the integer bits: signed, the samples from 3.3f
// to +infinity are [kTopBits, kInfinityBits] and the negative ones below -0
// down to -infinity are [INT32_MIN + 1, kNegativeInfinityBits] (negative
// tiny samples among them, whose result is +0 as well); the group's least
// and greatest bits (lane-wise) decide. It comes before the test for tiny
// lanes, which such a group does not need.
inline constexpr float kScaledAtLimit = scale_limited(kVoltageLimitSingle);
inline constexpr int32_t kCodeAtLimit = voltage_to_code<kFullScaleModel>(kScaledAtLimit, kModelFullScaleVoltage);
inline constexpr int32_t kTopBits = 0x40533333;  // 3.3f
inline constexpr int32_t kInfinityBits = 0x7F800000;
inline constexpr int32_t kNegativeInfinityBits = static_cast<int32_t>(0xFF800000u);

template <class L>
[[gnu::always_inline]] inline bool limited_group(const unsigned char* in, float* scaled, uint16_t* ad) {
  constexpr int W = L::kWidth;
  constexpr int V = kGroup / W;
  typename L::I least = L::load_i(in), greatest = least;
  for (int v = 1; v < V; ++v) {
    const typename L::I raw = L::load_i(in + 4 * W * v);
    least = L::min_i(least, raw);
    greatest = L::max_i(greatest, raw);
  }
  typename L::I bound, code;
  if (L::all(L::and_m(L::gt_i(least, L::set1_i(kTopBits - 1)), L::gt_i(L::set1_i(kInfinityBits + 1), greatest)))) {
    bound = L::as_i(L::set1_f(kScaledAtLimit));
    code = L::set1_i(kCodeAtLimit);
  } else if (L::all(L::and_m(L::gt_i(least, L::set1_i(INT32_MIN)),
                             L::gt_i(L::set1_i(kNegativeInfinityBits + 1), greatest)))) {
    bound = code = L::set1_i(0);
  } else {
    return false;
  }
  for (int v = 0; v < V; v += 2) {
    L::store_f(scaled + W * v, L::as_f(bound));
    L::store_f(scaled + W * (v + 1), L::as_f(bound));
    L::store_h(ad + W * v, L::pack_low16(code, code));
  }
  return true;
}

template <class L>
[[gnu::always_inline]] inline void tiny_group(const typename L::I* raw, const typename L::M* tiny, float* scaled,
                                              uint16_t* ad) {
  constexpr int V = kGroup / L::kWidth;
  typename L::F s[V];
  for (int v = 0; v < V; ++v) s[v] = limit_scale_tiny<L>(raw[v], tiny[v]);
  auto small = small_subnormals<L>(raw[0]);
  for (int v = 1; v < V; ++v) small = L::or_m(small, small_subnormals<L>(raw[v]));
  if (L::any(small)) {
    for (int v = 0; v < V; ++v) s[v] = subnormal_results<L>(raw[v], s[v]);
  }
  store_group<L>(s, scaled, ad);
}

// Groups from i (the first of them holding a tiny lane) for as long as they
// hold tiny lanes, up to `end`; returns where it stopped. Out of line, so
// that the common loop keeps its registers, and a loop of its own, so that
// a frame of tiny samples pays for one call.
template <class L>
[[gnu::noinline]] int32_t tiny_run(const unsigned char* input, float* scaled, uint16_t* ad, int32_t i,
                                   int32_t end) {
  typename L::I raw[kGroup / L::kWidth];
  typename L::M tiny[kGroup / L::kWidth];
  for (; i + kGroup <= end; i += kGroup) {
    if (!load_group<L>(input + 4 * static_cast<size_t>(i), raw, tiny)) break;
    tiny_group<L>(raw, tiny, scaled + i, ad + i);
  }
  return i;
}

// The scaled buffer's values and AD codes of one group, either way
// (the tail's).
template <class L>
void limit_scale_code_group(const unsigned char* in, float* scaled, uint16_t* ad) {
  typename L::I raw[kGroup / L::kWidth];
  typename L::M tiny[kGroup / L::kWidth];
  if (load_group<L>(in, raw, tiny)) tiny_group<L>(raw, tiny, scaled, ad);
  else common_group<L>(raw, scaled, ad);
}

template <class L>
void limit_scale_code(const unsigned char* input, float* scaled, uint16_t* ad, int32_t n) {
  int32_t i = 0;
  typename L::I raw[kGroup / L::kWidth];
  typename L::M tiny[kGroup / L::kWidth];
  while (i + kGroup <= n) {
    if constexpr (!L::kFusedMultiplyAdd) {
      if (limited_group<L>(input + 4 * static_cast<size_t>(i), scaled + i, ad + i)) {
        i += kGroup;
        continue;
      }
    }
    if (load_group<L>(input + 4 * static_cast<size_t>(i), raw, tiny)) {
      i = tiny_run<L>(input, scaled, ad, i, n);
      continue;
    }
    common_group<L>(raw, scaled + i, ad + i);
    i += kGroup;
  }
  if (i < n) {  // the tail through zero-padded copies
    alignas(64) unsigned char input_tail[kGroup * 4] = {};
    alignas(64) float scaled_tail[kGroup];
    alignas(64) uint16_t ad_tail[kGroup];
    std::memcpy(input_tail, input + 4 * static_cast<size_t>(i), static_cast<size_t>(n - i) * 4);
    limit_scale_code_group<L>(input_tail, scaled_tail, ad_tail);
    std::memcpy(scaled + i, scaled_tail, static_cast<size_t>(n - i) * sizeof(float));
    std::memcpy(ad + i, ad_tail, static_cast<size_t>(n - i) * sizeof(uint16_t));
  }
}

}  // namespace
}  // namespace wide
}  // namespace palvex
