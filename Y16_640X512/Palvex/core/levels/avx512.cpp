// The AVX-512 level's kernel table, kKernelsAvx512: the wide algorithms over LanesAvx512,
// compiled with the level's flags (palvex_isa_sources, arch/kernels.cmake).
#include "core/arch/x86/lanes_avx512.hpp"
#include "core/wide/table.hpp"

namespace palvex {
extern const Kernels kKernelsAvx512 = wide::table<LanesAvx512>(Isa::kAvx512);
}
