#include "floor.hpp"

namespace bench {

// kFloor<Level> for each level of PALVEX_WIDE_LEVELS (floor_level.hpp).
#define PALVEX_WIDE_LEVEL(Level) extern const FloorAtLevel kFloor##Level;
PALVEX_WIDE_LEVELS
#undef PALVEX_WIDE_LEVEL

FloorFn floor_for(palvex::Isa isa) {
  if (!palvex::isa_supported(isa)) return nullptr;
#define PALVEX_WIDE_LEVEL(Level) &kFloor##Level,
  const FloorAtLevel* const built[] = {PALVEX_WIDE_LEVELS nullptr};
#undef PALVEX_WIDE_LEVEL
  for (const FloorAtLevel* f : built)
    if (f != nullptr && f->isa == isa) return f->passes;
  return nullptr;
}

}  // namespace bench
