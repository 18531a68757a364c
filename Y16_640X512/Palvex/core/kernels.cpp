// Kernel tables per ISA and the once-per-process choice of the active one.
#include "kernels.hpp"

namespace palvex {
namespace {

// The portable paths compute with plain IEEE arithmetic (no FTZ or DAZ).
const Kernels kKernelsScalar = {
    Isa::kScalar,
    kFpExact,
    map_voltage_to_ad_scalar<kFullScaleLibrary>,
    map_voltage_to_ad_scalar<kFullScaleModel>,
    map16_to_grey8_scalar,
    scale_map_scalar,
    select_by_sorting,
};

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

}  // namespace palvex
