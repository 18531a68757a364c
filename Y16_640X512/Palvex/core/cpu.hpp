// Processor feature levels that the conversion kernels are built for.
//
// Each processor family has its chain of wide levels (arch/kernels.cmake
// lists them): sse41 < avx2 < avx512 on x86-64, neon on aarch64. kScalar,
// the portable paths, runs on every processor.
#pragma once

namespace palvex {

enum class Isa : int {
  kScalar = 0,  // the portable paths: any processor (on x86-64, SSE2)
  kSse41 = 1,   // x86-64 with SSE4.1 (and SSSE3, POPCNT): x86-64-v2
  kAvx2 = 2,    // x86-64 with AVX2 + FMA + BMI1 + BMI2, with the OS saving YMM state
  kAvx512 = 3,  // x86-64 with AVX-512 F/BW/DQ/VL/VBMI2, with the OS saving ZMM state
  kNeon = 4,    // aarch64 with Advanced SIMD (every ARMv8-A processor)
};

// Every level, the portable one first and each family's lowest first: what
// the tests, the fuzzers and the benchmark walk.
inline constexpr Isa kEveryIsa[] = {Isa::kScalar, Isa::kSse41, Isa::kAvx2, Isa::kAvx512, Isa::kNeon};

// The best level this processor and OS support; computed once per process.
Isa best_isa();

// Whether this processor and OS can run code built for `isa`.
bool isa_supported(Isa isa);

// "scalar", "sse41", "avx2", "avx512" or "neon": the names PALVEX_ISA takes.
const char* isa_name(Isa isa);

}  // namespace palvex
