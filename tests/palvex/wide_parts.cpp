#include "wide_parts.hpp"

namespace palvex_test {

// kWideParts<Level> for each level of PALVEX_WIDE_LEVELS (wide_parts_level.hpp).
#define PALVEX_WIDE_LEVEL(Level) extern const WideParts kWideParts##Level;
PALVEX_WIDE_LEVELS
#undef PALVEX_WIDE_LEVEL

std::vector<const WideParts*> wide_parts() {
#define PALVEX_WIDE_LEVEL(Level) &kWideParts##Level,
  const WideParts* const built[] = {PALVEX_WIDE_LEVELS nullptr};
#undef PALVEX_WIDE_LEVEL
  std::vector<const WideParts*> out;
  for (const WideParts* w : built)
    if (w != nullptr && palvex::isa_supported(w->isa)) out.push_back(w);
  return out;
}

}  // namespace palvex_test
