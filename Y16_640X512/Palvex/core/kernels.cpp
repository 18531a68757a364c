// The dispatch: which table this processor runs, and the library's routines
// that run on it.
#include "kernels.hpp"

#include <cstdlib>
#include <cstring>

namespace palvex {

// The wide tables this build compiles: kKernels<Name> for each level of
// PALVEX_BUILT_LEVELS (arch/levels.hpp), each defined by its level's unit
// (levels.cmake). A build of the portable sources alone (the source FMU)
// has none.
#define PALVEX_DECLARE_TABLE(Name, name, flags, detected) extern const Kernels kKernels##Name;
PALVEX_BUILT_LEVELS(PALVEX_DECLARE_TABLE)
#undef PALVEX_DECLARE_TABLE

namespace {

// Every table built into this library, the portable one first, then the
// levels of this processor family's chain, lowest first.
#define PALVEX_TABLE(Name, name, flags, detected) &kKernels##Name,
const Kernels* const kBuiltTables[] = {&kKernelsScalar, PALVEX_BUILT_LEVELS(PALVEX_TABLE)};
#undef PALVEX_TABLE

// Null until the first dispatched call; every thread that races here stores
// the same pointer, so a relaxed atomic suffices (no lock, no guard variable).
const Kernels* g_active = nullptr;

}  // namespace

const Kernels* kernels_for(Level level) {
  if (!level_supported(level)) return nullptr;
  for (const Kernels* k : kBuiltTables)
    if (k->level == level) return k;
  return nullptr;
}

namespace {

// The table PALVEX_ISA names, if this library has it and this processor
// runs it; otherwise nullptr.
const Kernels* named_kernels() {
  const char* name = std::getenv("PALVEX_ISA");
  if (name == nullptr) return nullptr;
  for (Level level : kEveryLevel)
    if (std::strcmp(name, level_name(level)) == 0) return kernels_for(level);
  return nullptr;
}

// The best table this library has and this processor runs.
const Kernels* best_kernels() {
  const Kernels* best = &kKernelsScalar;
  for (const Kernels* k : kBuiltTables)
    if (level_supported(k->level)) best = k;
  return best;
}

}  // namespace

// Chosen once per process: the level PALVEX_ISA names (scalar, sse41, avx2,
// avx512, neon), or the best level where it is unset, unknown, or names a
// level this build or processor lacks.
const Kernels* active_kernels() {
  const Kernels* k = __atomic_load_n(&g_active, __ATOMIC_RELAXED);
  if (k != nullptr) return k;
  k = named_kernels();
  if (k == nullptr) k = best_kernels();
  __atomic_store_n(&g_active, k, __ATOMIC_RELAXED);
  return k;
}

const char* active_level_name() { return level_name(active_kernels()->level); }

// ---- The library's routines -------------------------------------------------------------

template <int kFullScale>
void map_voltage_to_ad(uint16_t* ad, const float* volt, float max, int32_t n) {
  if (ad == nullptr || volt == nullptr || n <= 0) return;
  const Kernels* k = active_kernels();
  call_in_env(k, map_ad_of<kFullScale>(k), ad, volt, max, n);
}

template void map_voltage_to_ad<kFullScaleLibrary>(uint16_t*, const float*, float, int32_t);
template void map_voltage_to_ad<kFullScaleModel>(uint16_t*, const float*, float, int32_t);

void map16_to_grey8(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast) {
  if (out == nullptr || in == nullptr || n <= 0) return;
  const Kernels* k = active_kernels();
  call_in_env(k, k->grey8, out, in, n, brightness, contrast);
}

}  // namespace palvex
