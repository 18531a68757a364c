/*
 * Instantiates the floor's passes over the AVX2 lane type as kFloorAvx2.
 */
#include "core/arch/x86/lanes_avx2.hpp"
#include "floor_level.hpp"

namespace bench {
extern const FloorFn kFloorAvx2 = floor_passes<palvex::LanesAvx2>;
}  // namespace bench
