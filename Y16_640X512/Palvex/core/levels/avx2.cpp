// The AVX2 level's kernel table, kKernelsAvx2: the wide algorithms over LanesAvx2,
// compiled with the level's flags (palvex_isa_sources, arch/kernels.cmake).
#include "core/arch/x86/lanes_avx2.hpp"
#include "core/wide/table.hpp"

namespace palvex {
extern const Kernels kKernelsAvx2 = wide::table<LanesAvx2>(Isa::kAvx2);
}
