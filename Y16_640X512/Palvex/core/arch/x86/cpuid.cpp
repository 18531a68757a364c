// Feature detection on x86-64: CPUID for what the processor offers, XGETBV
// for the register state the OS saves. The whole file is empty on other
// processors, so a build that lists every source compiles it anywhere.
#include "../arch.hpp"

#if defined(PALVEX_ARCH_X86_64)

#include <cpuid.h>

#include <cstdint>

#include "cpuid.hpp"

namespace palvex {
namespace {

uint64_t read_xcr0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

// Every feature the wide kernels are compiled for (levels.hpp) is checked.
X86Features x86_features() {
  X86Features f{false, false, false};
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool ssse3 = c & (1u << 9);
  const bool sse41 = c & (1u << 19);
  const bool popcnt = c & (1u << 23);
  f.sse41 = ssse3 && sse41 && popcnt;
  const bool osxsave = c & (1u << 27);
  const bool avx = c & (1u << 28);
  const bool fma = c & (1u << 12);
  if (!f.sse41 || !osxsave || !avx || !fma) return f;
  const uint64_t xcr0 = read_xcr0();
  if ((xcr0 & 0x6) != 0x6) return f;  // XMM and YMM state
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  const bool bmi1 = b & (1u << 3);
  const bool avx2 = b & (1u << 5);
  const bool bmi2 = b & (1u << 8);
  f.avx2 = avx2 && bmi1 && bmi2;
  const bool avx512f = b & (1u << 16), dq = b & (1u << 17), bw = b & (1u << 30), vl = b & (1u << 31);
  const bool vbmi2 = c & (1u << 6);
  f.avx512 = f.avx2 && avx512f && dq && bw && vl && vbmi2 && (xcr0 & 0xE6) == 0xE6;  // opmask, ZMM state
  return f;
}

}  // namespace palvex

#endif  // PALVEX_ARCH_X86_64
