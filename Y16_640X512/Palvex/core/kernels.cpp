// The dispatch: which table this processor runs, and every entry point that
// runs on it (the library's routines and the model's frame step).
#include "kernels.hpp"

namespace palvex {
namespace {

// Null until the first dispatched call; every thread that races here stores
// the same pointer, so a relaxed atomic suffices (no lock, no guard variable).
const Kernels* g_active = nullptr;

}  // namespace

const Kernels* kernels_for(Isa isa) {
  if (!isa_supported(isa)) return nullptr;
  switch (isa) {
    case Isa::kScalar:
      return &kKernelsScalar;
    case Isa::kAvx2:
#if defined(PALVEX_HAVE_AVX2)
      return &kKernelsAvx2;
#else
      return nullptr;
#endif
    case Isa::kAvx512:
#if defined(PALVEX_HAVE_AVX512)
      return &kKernelsAvx512;
#else
      return nullptr;
#endif
  }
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
