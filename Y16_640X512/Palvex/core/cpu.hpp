// Processor feature levels that the conversion kernels are built for.
//
// Only x86-64 has wide paths (arch/x86/); on every other processor the level
// is kScalar, the portable paths.
#pragma once

namespace palvex {

enum class Isa : int {
  kScalar = 0,  // the portable paths: any processor (on x86-64, SSE2)
  kAvx2 = 1,    // x86-64 with AVX2 + FMA + BMI1 + BMI2, with the OS saving YMM state
  kAvx512 = 2,  // x86-64 with AVX-512 F/BW/DQ/VL/VBMI2, with the OS saving ZMM state
};

// The best level this processor and OS support; computed once per process.
Isa best_isa();

// Whether this processor and OS can run code built for `isa`.
bool isa_supported(Isa isa);

const char* isa_name(Isa isa);

// What the processor family's own detection finds (arch/x86/cpuid.cpp on
// x86-64; kScalar elsewhere). Called once per process by best_isa().
Isa detect_isa();

}  // namespace palvex
