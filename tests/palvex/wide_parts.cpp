#include "wide_parts.hpp"

namespace palvex_test {

// kWideParts<Name> for each level of PALVEX_BUILT_LEVELS (wide_parts_level.hpp).
#define PALVEX_DECLARE_PARTS(Name, name, flags, detected) extern const WideParts kWideParts##Name;
PALVEX_BUILT_LEVELS(PALVEX_DECLARE_PARTS)
#undef PALVEX_DECLARE_PARTS

std::vector<const WideParts*> wide_parts() {
#define PALVEX_PARTS(Name, name, flags, detected) &kWideParts##Name,
  const WideParts* const built[] = {PALVEX_BUILT_LEVELS(PALVEX_PARTS) nullptr};
#undef PALVEX_PARTS
  std::vector<const WideParts*> out;
  for (const WideParts* w : built)
    if (w != nullptr && palvex::level_supported(w->level)) out.push_back(w);
  return out;
}

}  // namespace palvex_test
