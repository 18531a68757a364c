// Processor feature levels that the conversion kernels are built for.
#pragma once

namespace palvex {

enum class Isa : int {
  kScalar = 0,  // any x86-64 (SSE2)
  kAvx2 = 1,    // AVX2 + FMA + BMI2, with the OS saving YMM state
  kAvx512 = 2,  // AVX-512 F/BW/DQ/VL/VBMI2, with the OS saving ZMM state
};

// The best level this processor and OS support; computed once per process.
Isa best_isa();

// Whether this processor and OS can run code built for `isa`.
bool isa_supported(Isa isa);

const char* isa_name(Isa isa);

}  // namespace palvex
