/*
 * Sets the AVX2 lane type, ISA tag and name macros, then includes the shared level header.
 */
#include "core/arch/x86/lanes_avx2.hpp"

#define WIDE_PARTS_LANES palvex::LanesAvx2
#define WIDE_PARTS_ISA palvex::Isa::kAvx2
#define WIDE_PARTS_NAME kWidePartsAvx2
#include "wide_parts_level.hpp"
