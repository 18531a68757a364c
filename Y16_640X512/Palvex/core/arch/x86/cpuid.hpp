// What an x86-64 processor and its OS offer the wide levels, from CPUID and
// XGETBV (cpuid.cpp); the core maps it to its levels (cpu.cpp).
#pragma once

namespace palvex {

struct X86Features {
  bool sse41;   // SSE4.1, SSSE3 and POPCNT
  bool avx2;    // AVX2, FMA, BMI1 and BMI2, with the OS saving YMM state
  bool avx512;  // AVX-512 F/BW/DQ/VL/VBMI2, with the OS saving ZMM and opmask state
};

X86Features x86_features();

}  // namespace palvex
