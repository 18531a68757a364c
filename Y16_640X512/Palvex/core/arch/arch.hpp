// The processor family this translation unit is compiled for. Code specific
// to a family lives under arch/<family>/; the rest of the core builds on any
// processor and reaches that code only through the platform-neutral headers
// (cpu.hpp, fp_env.hpp).
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define PALVEX_ARCH_X86_64 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define PALVEX_ARCH_AARCH64 1
#endif
