// MapVotageToAD over a lane type (lanes.hpp).
//
// The lanes divide and multiply as the portable path does (vdivps, vmulps
// round like divss, mulss; vcvttps2dq truncates and gives INT32_MIN for NaN
// and out-of-range values). Subnormals: a quotient below 2^-126 gives code 0
// whether flushed or not (times 65536 it stays below 1). A subnormal voltage
// (DAZ would read it as 0) is taken scaled by 2^64, exactly, from its integer
// bits, and divided by the full-scale voltage scaled the same: the quotient
// is unchanged, or overflows exactly when the true one does, or lies below
// 2^-126 when the true one does. A subnormal full-scale voltage is scaled by
// 2^64 for every lane, the voltages with it.
#pragma once

#include <cstring>

#include "core/palvex_core.hpp"
#include "core/wide/subnormal.hpp"

namespace palvex {
namespace wide {
namespace {

struct MaxVoltage {
  float plain;   // the divisor of normal lanes
  float scaled;  // the divisor of lanes scaled by 2^64: fMaxVoltage * 2^64, exactly or overflowed
  float factor;  // what normal lanes are multiplied by: 1, or 2^64 with a subnormal fMaxVoltage
};

inline MaxVoltage max_voltage(float max) {
  uint32_t b;
  std::memcpy(&b, &max, sizeof b);
  if (is_subnormal_bits(b)) {
    const float s = scaled_subnormal(b);
    return MaxVoltage{s, s, 0x1p64f};
  }
  return MaxVoltage{max, max * 0x1p64f, 1.0f};
}

// The AD codes of W voltages (32-bit lanes; the low 16 bits are the codes).
template <class L, int kFullScale>
inline typename L::I codes(typename L::I bits, const MaxVoltage& mv) {
  using F = typename L::F;
  const auto sub = subnormal_lanes<L>(bits);
  const F a = L::select_f(sub, subnormal_times_2_64<L>(bits), L::mul(L::as_f(bits), L::set1_f(mv.factor)));
  const F b = L::select_f(sub, L::set1_f(mv.scaled), L::set1_f(mv.plain));
  const F q = L::div(a, b);
  return L::cvtt_f2i(L::mul(q, L::set1_f(static_cast<float>(kFullScale))));
}

template <class L, int kFullScale>
void map_ad(uint16_t* ad, const float* volt, float max, int32_t n) {
  const MaxVoltage mv = max_voltage(max);
  constexpr int W = L::kWidth;
  int32_t i = 0;
  for (; i + 2 * W <= n; i += 2 * W) {
    const auto c0 = codes<L, kFullScale>(L::load_i(volt + i), mv);
    const auto c1 = codes<L, kFullScale>(L::load_i(volt + i + W), mv);
    L::store_h(ad + i, L::pack_low16(c0, c1));
  }
  // The tail through a zero-padded copy, so that the lanes are the same.
  if (i < n) {
    alignas(64) float v[2 * W] = {};
    alignas(64) uint16_t c[2 * W];
    std::memcpy(v, volt + i, static_cast<size_t>(n - i) * sizeof(float));
    L::store_h(c, L::pack_low16(codes<L, kFullScale>(L::load_i(v), mv), codes<L, kFullScale>(L::load_i(v + W), mv)));
    std::memcpy(ad + i, c, static_cast<size_t>(n - i) * sizeof(uint16_t));
  }
}

}  // namespace
}  // namespace wide
}  // namespace palvex
