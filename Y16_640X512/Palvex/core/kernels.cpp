// The dispatch: which table this processor runs, and every entry point that
// runs on it (the library's routines and the model's frame step).
#include "kernels.hpp"

namespace palvex {

// The wide tables this build compiles: kKernels<Level> for each level of
// PALVEX_WIDE_LEVELS (arch/kernels.cmake), defined by wide/table.hpp. A
// build of the portable sources alone (the source FMU) has none.
#if !defined(PALVEX_WIDE_LEVELS)
#define PALVEX_WIDE_LEVELS
#endif
#define PALVEX_WIDE_LEVEL(Level) extern const Kernels kKernels##Level;
PALVEX_WIDE_LEVELS
#undef PALVEX_WIDE_LEVEL

namespace {

// Every table built into this library, the portable one first.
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

const Kernels* active_kernels() {
  const Kernels* k = __atomic_load_n(&g_active, __ATOMIC_RELAXED);
  if (k != nullptr) return k;
  for (int level = static_cast<int>(best_isa()); level >= 0 && k == nullptr; --level)
    k = kernels_for(static_cast<Isa>(level));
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
  k->scale_map(input, convert, ad, n);
  k->grey8(grey, ad, n, brightness, contrast);
}

void model_step(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey, int32_t n,
                int32_t brightness, int32_t contrast) {
  model_step_on(active_kernels(), input, convert, ad, grey, n, brightness, contrast);
}

}  // namespace palvex
