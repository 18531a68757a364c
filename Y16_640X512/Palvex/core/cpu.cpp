#include "cpu.hpp"

#include "arch/arch.hpp"

#if defined(PALVEX_ARCH_X86_64)
#include "arch/x86/cpuid.hpp"
#endif

namespace palvex {
namespace {

// What this processor's family detects: the top of its chain of levels
// that the processor and OS support.
Level detect_level() {
  Level best = Level::kScalar;
#define PALVEX_DETECT(Name, name, flags, detected) \
  if (detected) best = Level::k##Name;
#if defined(PALVEX_ARCH_X86_64)
  const X86Features x86 = x86_features();
  PALVEX_X86_LEVELS(PALVEX_DETECT)
#elif defined(PALVEX_ARCH_AARCH64)
  PALVEX_AARCH64_LEVELS(PALVEX_DETECT)
#endif
#undef PALVEX_DETECT
  return best;
}

// The family whose chain holds `level` (kScalar belongs to every family).
enum class Family { kAny, kX86, kAarch64 };
Family family_of(Level level) {
#define PALVEX_FAMILY_OF(Family_, Name, name, flags, detected) \
  if (level == Level::k##Name) return Family_;
#define PALVEX_X86(...) PALVEX_FAMILY_OF(Family::kX86, __VA_ARGS__)
#define PALVEX_AARCH64(...) PALVEX_FAMILY_OF(Family::kAarch64, __VA_ARGS__)
  PALVEX_X86_LEVELS(PALVEX_X86)
  PALVEX_AARCH64_LEVELS(PALVEX_AARCH64)
#undef PALVEX_AARCH64
#undef PALVEX_X86
#undef PALVEX_FAMILY_OF
  return Family::kAny;
}

}  // namespace

Level best_level() {
  // Benign race: every thread computes the same value.
  static int cached = -1;
  int v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
  if (v < 0) {
    v = static_cast<int>(detect_level());
    __atomic_store_n(&cached, v, __ATOMIC_RELAXED);
  }
  return static_cast<Level>(v);
}

// A level runs where it is the portable one, or lies on the chain of this
// processor's family at or below the best level.
bool level_supported(Level level) {
  if (level == Level::kScalar) return true;
  const Level best = best_level();
  return family_of(level) == family_of(best) && static_cast<int>(level) <= static_cast<int>(best);
}

const char* level_name(Level level) {
  if (level == Level::kScalar) return "scalar";
#define PALVEX_NAME(Name, name, flags, detected) \
  if (level == Level::k##Name) return #name;
  PALVEX_WIDE_LEVELS(PALVEX_NAME)
#undef PALVEX_NAME
  return "unknown";
}

}  // namespace palvex
