#include "cpu.hpp"

#include "arch/arch.hpp"

namespace palvex {

#if !defined(PALVEX_ARCH_X86_64)
// No wide paths exist for this processor family: the portable paths only.
Isa detect_isa() { return Isa::kScalar; }
#endif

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

bool isa_supported(Isa isa) { return static_cast<int>(isa) <= static_cast<int>(best_isa()); }

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::kScalar: return "scalar";
    case Isa::kAvx2: return "avx2";
    case Isa::kAvx512: return "avx512";
  }
  return "unknown";
}

}  // namespace palvex
