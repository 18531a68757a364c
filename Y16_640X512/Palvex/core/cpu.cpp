#include "cpu.hpp"

#include "arch/arch.hpp"

#if defined(PALVEX_ARCH_X86_64)
#include "arch/x86/cpuid.hpp"
#endif

namespace palvex {
namespace {

// What this processor's family detects: the top of its chain of levels
// that the processor and OS support.
Isa detect_isa() {
#if defined(PALVEX_ARCH_X86_64)
  const X86Features f = x86_features();
  if (f.avx512) return Isa::kAvx512;
  if (f.avx2) return Isa::kAvx2;
  if (f.sse41) return Isa::kSse41;
  return Isa::kScalar;
#elif defined(PALVEX_ARCH_AARCH64)
  return Isa::kNeon;  // Advanced SIMD is part of every ARMv8-A processor
#else
  return Isa::kScalar;  // no wide paths for this processor family
#endif
}

// The family whose chain holds `isa` (kScalar belongs to every family).
enum class Family { kAny, kX86, kAarch64 };
Family family_of(Isa isa) {
  switch (isa) {
    case Isa::kScalar: return Family::kAny;
    case Isa::kSse41:
    case Isa::kAvx2:
    case Isa::kAvx512: return Family::kX86;
    case Isa::kNeon: return Family::kAarch64;
  }
  return Family::kAny;
}

}  // namespace

Isa best_isa() {
  // Benign race: every thread computes the same value.
  static int cached = -1;
  int v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
  if (v < 0) {
    v = static_cast<int>(detect_isa());
    __atomic_store_n(&cached, v, __ATOMIC_RELAXED);
  }
  return static_cast<Isa>(v);
}

// A level runs where it is the portable one, or lies on the chain of this
// processor's family at or below the best level.
bool isa_supported(Isa isa) {
  if (isa == Isa::kScalar) return true;
  const Isa best = best_isa();
  return family_of(isa) == family_of(best) && static_cast<int>(isa) <= static_cast<int>(best);
}

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::kScalar: return "scalar";
    case Isa::kSse41: return "sse41";
    case Isa::kAvx2: return "avx2";
    case Isa::kAvx512: return "avx512";
    case Isa::kNeon: return "neon";
  }
  return "unknown";
}

}  // namespace palvex
