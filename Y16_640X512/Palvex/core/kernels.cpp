// The dispatch: which table this processor runs, and every entry point that
// runs on it (the library's routines and the model's frame step).
#include "kernels.hpp"

#include <cstdlib>
#include <cstring>

namespace palvex {

// The wide tables this build compiles: kKernels<Level> for each level of
// PALVEX_WIDE_LEVELS (arch/kernels.cmake), each defined by its unit under
// levels/ (kKernelsSse41, kKernelsAvx2, kKernelsAvx512, kKernelsNeon). A
// build of the portable sources alone (the source FMU) has none.
#if !defined(PALVEX_WIDE_LEVELS)
#define PALVEX_WIDE_LEVELS
#endif
#define PALVEX_WIDE_LEVEL(Level) extern const Kernels kKernels##Level;
PALVEX_WIDE_LEVELS
#undef PALVEX_WIDE_LEVEL

namespace {

// Every table built into this library, the portable one first, then the
// levels of this processor family's chain, lowest first.
#define PALVEX_WIDE_LEVEL(Level) &kKernels##Level,
const Kernels* const kBuiltTables[] = {&kKernelsScalar, PALVEX_WIDE_LEVELS};
#undef PALVEX_WIDE_LEVEL

// Null until the first dispatched call; every thread that races here stores
// the same pointer, so a relaxed atomic suffices (no lock, no guard variable).
const Kernels* g_active = nullptr;

}  // namespace

const Kernels* kernels_for(Isa isa) {
  if (!isa_supported(isa)) return nullptr;
  for (const Kernels* k : kBuiltTables)
    if (k->isa == isa) return k;
  return nullptr;
}

namespace {

// The table PALVEX_ISA names, if this library has it and this processor
// runs it; otherwise nullptr.
const Kernels* named_kernels() {
  const char* name = std::getenv("PALVEX_ISA");
  if (name == nullptr) return nullptr;
  for (Isa isa : kEveryIsa)
    if (std::strcmp(name, isa_name(isa)) == 0) return kernels_for(isa);
  return nullptr;
}

// The best table this library has and this processor runs.
const Kernels* best_kernels() {
  const Kernels* best = &kKernelsScalar;
  for (const Kernels* k : kBuiltTables)
    if (isa_supported(k->isa)) best = k;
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

const char* active_level_name() { return isa_name(active_kernels()->isa); }

// ---- Entry points ---------------------------------------------------------------------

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

void model_step_on(const Kernels* k, const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey,
                   int32_t n, int32_t brightness, int32_t contrast) {
  FpEnvScope env(k->fp);
  k->limit_scale_code(input, convert, ad, n);
  k->grey8(grey, ad, n, brightness, contrast);
}

void model_step(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey, int32_t n,
                int32_t brightness, int32_t contrast) {
  model_step_on(active_kernels(), input, convert, ad, grey, n, brightness, contrast);
}

}  // namespace palvex
