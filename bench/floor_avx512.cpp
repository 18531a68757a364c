/*
 * Instantiates the floor's passes over the AVX-512 lane type as kFloorAvx512.
 */
#include "core/arch/x86/lanes_avx512.hpp"
#include "floor_level.hpp"

namespace bench {
extern const FloorFn kFloorAvx512 = floor_passes<palvex::LanesAvx512>;
}  // namespace bench
