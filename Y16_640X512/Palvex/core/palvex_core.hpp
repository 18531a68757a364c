// Internal C++ interface of the conversion routines.
//
// Each routine exists once, here, and is compiled into both deliverables:
// libPalvex's exported wrappers and the model plug-in (wrappers and frame step)
// call these functions, which have hidden visibility, so a caller inside a
// library always reaches that library's own copy, whatever else the process
// has loaded.
//
// Every routine has a portable scalar path (the reference, portable.cpp) and,
// where it pays, wider paths per processor level (wide/, arch/<family>/). The
// dispatching entry points (kernels.cpp) pick a path once per process from
// the processor's features.
#pragma once

#include <cstdint>
#include <cstring>

#include "model_constants.hpp"

// Options that let the compiler change results: reassociate sums, replace a
// division by a multiplication with the reciprocal, ignore the sign of zero,
// assume no NaN or infinity (all of them implied by -ffast-math, all but the
// last by -funsafe-math-optimizations). Where the compiler says so through its
// predefined macros (GCC defines each of these; Clang only the first two),
// the build stops here; a build that changes results without saying so is
// refused by the FMU's known-answer check when it is instantiated.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) || \
    defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error "-ffast-math, -funsafe-math-optimizations, -freciprocal-math, -fassociative-math, -fno-signed-zeros and -ffinite-math-only change the documented results: build without them"
#endif

namespace palvex {

// The inline helpers below are static: the per-level sources compile them with
// their own target flags, and a shared (weak) copy could reach a caller on a
// processor without those instructions.

// ---- Voltage to AD codes --------------------------------------------------

// Truncation toward zero to a signed 32-bit integer with defined behaviour:
// NaN, or an integer part outside the int32 range, gives INT32_MIN (what the
// processor's truncating conversion yields).
static constexpr int32_t truncate_to_i32(float p) {
  if (p >= -2147483648.0f && p < 2147483648.0f) return static_cast<int32_t>(p);
  return INT32_MIN;
}

// One AD code: low 16 bits of trunc((v / max) * F), each step in single precision.
template <int kFullScale>
static constexpr uint16_t voltage_to_code(float v, float max) {
  const float q = v / max;
  const float p = q * static_cast<float>(kFullScale);
  return static_cast<uint16_t>(static_cast<uint32_t>(truncate_to_i32(p)));
}

template <int kFullScale>
void map_voltage_to_ad_scalar(uint16_t* ad, const float* volt, float max, int32_t n);

// Dispatched: the fastest path this processor supports, in the routines' own
// floating-point environment (fp_env.hpp). Null pointers and n <= 0 write
// nothing.
template <int kFullScale>
void map_voltage_to_ad(uint16_t* ad, const float* volt, float max, int32_t n);

// ---- 16-bit codes to 8-bit grey --------------------------------------------

// Clip count of the window searches: nDataLen * 0.05 in double, truncated.
static inline int32_t grey_clip_count(int32_t n) { return static_cast<int32_t>(n * 0.05); }

// Gain and offset of the linear map, from the window [lo, hi] and the
// (unlimited) brightness and contrast percentages (grey_map.cpp).
struct GreyMap {
  float k;
  float c;
};
GreyMap grey_map_params(int32_t lo, int32_t hi, int32_t brightness, int32_t contrast);

// code * k rounded to single precision on its own, whatever the compiler's
// contraction mode. A compiler may fuse a product with the sum that uses it
// into one multiply-add (GCC does by default wherever the processor has one;
// Clang with -ffp-contract=fast or -mfma): one rounding where there are two.
// The product is therefore taken in double: that of a 16-bit code and a float
// (24 significant bits) is exact, so rounding it to float gives the single
// precision product, and the conversion between it and the sum keeps them
// apart, while the loop around it still vectorizes. This project's own
// builds, which compile with -ffp-contract=off and say so by defining
// PALVEX_CONTRACTION_OFF, keep the plain product, which costs less and is not
// fused there.
static inline float code_times(uint16_t code, float k) {
#if defined(PALVEX_CONTRACTION_OFF)
  return static_cast<float>(code) * k;
#else
  return static_cast<float>(static_cast<double>(code) * static_cast<double>(k));
#endif
}

// One grey byte: trunc(code * k + c) clipped to 0..255, product and sum
// rounded apart (Clang contracts only within one expression by default).
static inline uint8_t grey_byte(uint16_t code, GreyMap m) {
  const float y = code_times(code, m.k);
  const float z = y + m.c;
  const int32_t v = static_cast<int32_t>(z);  // |z| < 2^25: always in range
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void map16_to_grey8_scalar(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness,
                           int32_t contrast);

// Dispatched: the fastest path this processor supports. Null pointers and
// n <= 0 write nothing.
void map16_to_grey8(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast);

// ---- The model's per-sample step ----------------------------------------------

// The lower voltage limit: a value below 0.0 becomes 0.0; -0.0 and NaN pass.
// Tested on the bits (a negative sign, and above the bits of -0.0 up to
// those of -infinity), not with a float comparison, which compilers may turn
// into a max instruction that gives +0.0 for -0.0.
static inline float limit_below_zero(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits - 0x80000001u < 0x7F800000u ? 0.0f : v;
}

// The scaling of a limited sample to 0..16383: ((double)v / 3.3) * 16383.0,
// both in double, rounded to single.
static constexpr float scale_limited(float v) {
  return static_cast<float>((static_cast<double>(v) / kVoltageLimit) * kScaleFactor);
}

// Limit and scale one input voltage to 0..16383 (scaled buffer element):
// below 0.0 (single) -> 0.0; above 3.3 (double) -> 3.3f; then scale_limited.
// NaN passes through.
static inline float scale_sample(float v) {
  v = limit_below_zero(v);
  if (static_cast<double>(v) > kVoltageLimit) v = kVoltageLimitSingle;
  return scale_limited(v);
}

// For i in [0, n): scaled[i] = scale_sample(input float i) (raw bytes, any
// alignment) and ad[i] = the model's AD code of scaled[i] at the full-scale
// voltage 3.33. The portable path; each kernel table has its own.
void limit_scale_code_scalar(const unsigned char* input, float* scaled, uint16_t* ad, int32_t n);

// ---- Detector signal model ---------------------------------------------------

// Writes *eta2, *countEle, *v3 in that order; a null pointer is skipped.
void signal_convert(float power2, float tint2, float* count_ele, float* v3, float* eta2);

}  // namespace palvex
