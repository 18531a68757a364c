// The floating-point environment guard on a processor family without one of
// its own (see ../../fp_env.hpp), through the C library's <cfenv>: the
// caller's whole environment is saved, the default environment (round to
// nearest, no trap) installed, and the caller's environment, flags
// included, put back on leaving. Flushing subnormals is not reachable
// through <cfenv>; only the portable paths exist here, and they never ask
// for it (kFpFlush equals kFpExact).
#pragma once

#include <cfenv>
#include <cstdint>

namespace palvex {

using FpControl = uint32_t;
inline constexpr FpControl kFpExact = 0;
inline constexpr FpControl kFpFlush = 0;

// The rounding mode, all of the control that <cfenv> shows.
inline FpControl current_fp_control() { return static_cast<FpControl>(std::fegetround()); }

namespace {

class FpEnvScope {
 public:
  explicit FpEnvScope(FpControl) {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~FpEnvScope() { std::fesetenv(&saved_); }
  FpEnvScope(const FpEnvScope&) = delete;
  FpEnvScope& operator=(const FpEnvScope&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace

}  // namespace palvex
