// The floating-point environment guard on 64-bit ARM (see ../../fp_env.hpp):
// the control register FPCR and the status register FPSR.
//
// FPCR holds the rounding mode (RMode, bits 23:22), flush-to-zero (FZ, bit
// 24; FZ16, bit 19, for half precision), default-NaN mode (DN, bit 25: every
// NaN result becomes the default NaN, which would lose the sample's NaN that
// the model passes on), alternative half precision (AHP, bit 26) and the
// trap enables (IOE, DZE, OFE, UFE, IXE, IDE: bits 8-12 and 15). FPSR holds
// the cumulative exception flags. The routines compute with every one of
// these control bits clear: round to nearest, IEEE subnormals and NaNs, no
// trap. On leaving, the caller's FPCR and FPSR are written back exactly
// (skipping each write when nothing changed: writing FPCR can be costly).
//
// kFpFlush, for the neon paths, is the same with FZ set: subnormal inputs
// and results flushed to zero, in single and double precision alike, as
// FTZ and DAZ do on x86-64.
#pragma once

#include <cstdint>

namespace palvex {

inline constexpr uint32_t kFpcrRoundingMask = 0x3u << 22;  // RMode
inline constexpr uint32_t kFpcrFz = 1u << 24;
inline constexpr uint32_t kFpcrDn = 1u << 25;
inline constexpr uint32_t kFpcrExact = 0;  // RN, no FZ/FZ16, no DN/AHP, no trap enabled
inline constexpr uint32_t kFpcrFlush = kFpcrFz;

using FpControl = uint32_t;
inline constexpr FpControl kFpExact = kFpcrExact;
inline constexpr FpControl kFpFlush = kFpcrFlush;

// In an unnamed namespace, as on x86-64: each source gets its own copy.
namespace {

inline uint64_t read_fpcr() {
  uint64_t v;
  __asm__ volatile("mrs %0, fpcr" : "=r"(v) : : "memory");
  return v;
}
inline void write_fpcr(uint64_t v) { __asm__ volatile("msr fpcr, %0" : : "r"(v) : "memory"); }
inline uint64_t read_fpsr() {
  uint64_t v;
  __asm__ volatile("mrs %0, fpsr" : "=r"(v) : : "memory");
  return v;
}
inline void write_fpsr(uint64_t v) { __asm__ volatile("msr fpsr, %0" : : "r"(v) : "memory"); }

// FPCR (FPSR holds the status flags).
inline FpControl current_fp_control() { return static_cast<FpControl>(read_fpcr()); }

class FpEnvScope {
 public:
  explicit FpEnvScope(FpControl fpcr) : fpcr_(read_fpcr()), fpsr_(read_fpsr()) {
    if (fpcr_ != fpcr) write_fpcr(fpcr);
  }
  ~FpEnvScope() {
    if (read_fpsr() != fpsr_) write_fpsr(fpsr_);
    if (read_fpcr() != fpcr_) write_fpcr(fpcr_);
  }
  FpEnvScope(const FpEnvScope&) = delete;
  FpEnvScope& operator=(const FpEnvScope&) = delete;

 private:
  uint64_t fpcr_;
  uint64_t fpsr_;
};

}  // namespace

}  // namespace palvex
