#include "wide_parts.hpp"

namespace palvex_test {

#if defined(PALVEX_HAVE_AVX2)
extern const WideParts kWidePartsAvx2;
#endif
#if defined(PALVEX_HAVE_AVX512)
extern const WideParts kWidePartsAvx512;
#endif

std::vector<const WideParts*> wide_parts() {
  std::vector<const WideParts*> out;
#if defined(PALVEX_HAVE_AVX2)
  if (palvex::isa_supported(palvex::Isa::kAvx2)) out.push_back(&kWidePartsAvx2);
#endif
#if defined(PALVEX_HAVE_AVX512)
  if (palvex::isa_supported(palvex::Isa::kAvx512)) out.push_back(&kWidePartsAvx512);
#endif
  return out;
}

}  // namespace palvex_test
