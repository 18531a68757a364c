/*
 * Sets the AVX-512 lane type, ISA tag and name macros, then includes the shared level header.
 */
#include "core/arch/x86/lanes_avx512.hpp"

#define WIDE_PARTS_LANES palvex::LanesAvx512
#define WIDE_PARTS_ISA palvex::Isa::kAvx512
#define WIDE_PARTS_NAME kWidePartsAvx512
#include "wide_parts_level.hpp"
