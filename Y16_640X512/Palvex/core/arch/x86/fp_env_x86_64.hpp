// The floating-point environment guard on x86-64 (see ../../fp_env.hpp): the
// SSE control and status register MXCSR. A host may call with other
// rounding, with flush-to-zero (FTZ) or denormals-are-zero (DAZ) set, or with
// exceptions unmasked; on leaving, the caller's MXCSR is put back exactly,
// control and status bits alike.
//
// Two control words are used:
// - kMxcsrExact: round to nearest, all exceptions masked, FTZ and DAZ clear:
//   plain IEEE arithmetic, for the portable paths and SignalConvert.
// - kMxcsrFlush: the same with FTZ and DAZ set, for the vector paths. They
//   never let a subnormal reach a result through the floating-point unit:
//   lanes whose inputs or results could be subnormal are computed from the
//   integer bits of the sample (see the kernels). With FTZ and DAZ the
//   processor then never takes the slow microcode path that some processors
//   use for subnormal operands and results.
//
// The x87 unit is not used by the routines (x86-64 computes in SSE
// registers), so its control word is left alone.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace palvex {

inline constexpr uint32_t kMxcsrExceptionMasks = 0x1F80;  // IM DM ZM OM UM PM
inline constexpr uint32_t kMxcsrDaz = 0x0040;
inline constexpr uint32_t kMxcsrFtz = 0x8000;
inline constexpr uint32_t kMxcsrExact = kMxcsrExceptionMasks;
inline constexpr uint32_t kMxcsrFlush = kMxcsrExceptionMasks | kMxcsrDaz | kMxcsrFtz;

using FpControl = uint32_t;
inline constexpr FpControl kFpExact = kMxcsrExact;
inline constexpr FpControl kFpFlush = kMxcsrFlush;

// MXCSR without its status flags (IE DE ZE OE UE PE).
inline FpControl current_fp_control() { return _mm_getcsr() & ~FpControl{0x003F}; }

// In an unnamed namespace: each source gets its own copy, compiled with its
// own target flags (see palvex_core.hpp).
namespace {

class FpEnvScope {
 public:
  explicit FpEnvScope(uint32_t mxcsr) : saved_(_mm_getcsr()) {
    // Writing MXCSR costs more than reading it: skip the write when the
    // caller already computes in our mode (the status flags do not matter
    // on entry; they are restored on leaving).
    if ((saved_ & ~kStatusFlags) != mxcsr) _mm_setcsr(mxcsr);
  }
  ~FpEnvScope() {
    if (_mm_getcsr() != saved_) _mm_setcsr(saved_);
  }
  FpEnvScope(const FpEnvScope&) = delete;
  FpEnvScope& operator=(const FpEnvScope&) = delete;

 private:
  static constexpr uint32_t kStatusFlags = 0x003F;  // IE DE ZE OE UE PE
  uint32_t saved_;
};

}  // namespace

}  // namespace palvex
