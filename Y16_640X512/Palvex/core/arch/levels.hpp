// The processor levels of the wide paths, listed once. Everything else that
// names the levels derives from this list: the Level enumeration, their
// names, the detection and the dispatch (cpu.hpp, cpu.cpp, kernels.cpp), the
// per-level units of the library, the tests and the benchmark, each compiled
// with the level's flags (levels.cmake reads the flags from here), and the
// tests that walk every level.
//
// Each processor family has its chain, lowest level first. A row, on a
// line of its own, is
//   LEVEL(Name, name, "compile flags", detected)
// Name: as it appears in C++ names (Level::kAvx2, kKernelsAvx2, LanesAvx2 in
//   arch/<family>/lanes_<name>.hpp); name: what PALVEX_ISA takes and every
//   product reports; detected: whether this processor and OS run the level,
//   an expression over the family's features (`x86`: X86Features,
//   arch/x86/cpuid.hpp). The portable level, `scalar`, runs everywhere and
//   is not listed.
#pragma once

// x86-64: x86-64-v2 (SSE4.1), then AVX2, then AVX-512.
#define PALVEX_X86_LEVELS(LEVEL)                                                              \
  LEVEL(Sse41, sse41, "-msse4.1 -mpopcnt", x86.sse41)                                         \
  LEVEL(Avx2, avx2, "-mavx2 -mfma -mbmi -mbmi2", x86.avx2)                                    \
  LEVEL(Avx512, avx512, "-mavx512f -mavx512bw -mavx512dq -mavx512vl -mavx512vbmi2 -mavx2 -mfma -mbmi -mbmi2", x86.avx512)

// aarch64: Advanced SIMD is part of every ARMv8-A processor.
#define PALVEX_AARCH64_LEVELS(LEVEL) \
  LEVEL(Neon, neon, "", true)

// Every wide level, family by family.
#define PALVEX_WIDE_LEVELS(LEVEL) PALVEX_X86_LEVELS(LEVEL) PALVEX_AARCH64_LEVELS(LEVEL)

// The levels whose units this build compiles: the chain of the family it
// targets where the build defines PALVEX_WIDE_PATHS (levels.cmake), none in
// a build of the portable sources alone (the source FMU).
#include "arch.hpp"
#if defined(PALVEX_WIDE_PATHS) && defined(PALVEX_ARCH_X86_64)
#define PALVEX_BUILT_LEVELS(LEVEL) PALVEX_X86_LEVELS(LEVEL)
#elif defined(PALVEX_WIDE_PATHS) && defined(PALVEX_ARCH_AARCH64)
#define PALVEX_BUILT_LEVELS(LEVEL) PALVEX_AARCH64_LEVELS(LEVEL)
#else
#define PALVEX_BUILT_LEVELS(LEVEL)
#endif
