// The floating-point environment the routines compute in, whatever the
// caller's.
//
// Every result is defined with round-to-nearest arithmetic and IEEE
// subnormals, and NaN and infinite samples are ordinary input. A host may
// call with other rounding, with subnormals flushed to zero, or with
// exceptions trapping. Each routine therefore runs inside an FpEnvScope: it
// installs the control word the routine was written for and, on leaving,
// puts back the caller's floating-point control and status registers
// exactly, so that neither a setting nor a flag of ours reaches the host.
//
// Each processor family provides, in namespace palvex:
// - FpControl, the control word type, and two control words:
//   - kFpExact: round to nearest, no flush to zero, no trap: plain IEEE
//     arithmetic, for the portable paths, SignalConvert and the FMU;
//   - kFpFlush: the same with subnormal inputs and results flushed to zero,
//     for the wide paths that are written for it;
// - class FpEnvScope(FpControl): installs the word for its lifetime and
//   restores the caller's registers exactly when it ends;
// - current_fp_control(): the control word in force now, without the status
//   flags, so that a host can see whether code it called left it as found.
#pragma once

#include "arch/arch.hpp"

#if defined(PALVEX_ARCH_X86_64)
#include "arch/x86/fp_env_x86_64.hpp"
#elif defined(PALVEX_ARCH_AARCH64)
#include "arch/aarch64/fp_env_aarch64.hpp"
#else
#include "arch/generic/fp_env_generic.hpp"
#endif
