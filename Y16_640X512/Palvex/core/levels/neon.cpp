// The NEON level's kernel table, kKernelsNeon: the wide algorithms over LanesNeon,
// compiled with the level's flags (palvex_isa_sources, arch/kernels.cmake).
#include "core/arch/aarch64/lanes_neon.hpp"
#include "core/wide/table.hpp"

namespace palvex {
extern const Kernels kKernelsNeon = wide::table<LanesNeon>(Isa::kNeon);
}
