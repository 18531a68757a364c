// Lanes that could meet a subnormal, and their values from the integer bits.
//
// The wide paths run under kFpFlush (fp_env.hpp): subnormals flushed, so
// that no instruction meets a subnormal on the slow path some processors
// take for them. Every lane whose input or result could be subnormal is
// therefore computed from the integer bits of its sample, as each algorithm
// says; all other lanes see only normal numbers, zeros, infinities and NaN,
// where FTZ and DAZ change nothing.
#pragma once

#include <cstdint>
#include <cstring>

namespace palvex {
namespace wide {
// Internal linkage: every ISA source has its own copy (see palvex_core.hpp).
namespace {

inline bool is_subnormal_bits(uint32_t b) { return (b & 0x7FFFFFFFu) - 1u < 0x007FFFFFu; }

// x * 2^64 for a subnormal x, from its bits: its significand (an integer
// below 2^23, exact as a float) times 2^-85, with its sign.
inline float scaled_subnormal(uint32_t b) {
  const float m = static_cast<float>(b & 0x007FFFFFu) * 0x1p-85f;
  return (b & 0x80000000u) ? -m : m;
}

// The lanes of `bits` whose magnitude is nonzero and below the float with
// bits `limit` (either sign).
template <class L>
inline typename L::M nonzero_below(typename L::I bits, uint32_t limit) {
  const typename L::I magnitude = L::and_i(bits, L::set1_i(0x7FFFFFFF));
  return L::lt_u32(L::sub_i(magnitude, L::set1_i(1)), L::set1_i(static_cast<int32_t>(limit - 1)));
}

// The lanes of `bits` that hold a subnormal, of either sign.
template <class L>
inline typename L::M subnormal_lanes(typename L::I bits) {
  return nonzero_below<L>(bits, 0x00800000u);
}

// Each lane's value times 2^64 where it is subnormal, from its integer bits:
// the significand (below 2^23, exact as a float) times 2^-85, with the sign.
template <class L>
inline typename L::F subnormal_times_2_64(typename L::I bits) {
  const typename L::F significand = L::cvt_i2f(L::and_i(bits, L::set1_i(0x007FFFFF)));
  const typename L::F signed_sig = L::as_f(L::or_and_i(L::as_i(significand), bits, L::set1_i(INT32_MIN)));
  return L::mul(signed_sig, L::set1_f(0x1p-85f));
}

}  // namespace
}  // namespace wide
}  // namespace palvex
