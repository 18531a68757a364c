// The AVX2 (+ FMA) kernel table.
#include "core/wide/table.hpp"
#include "core/arch/x86/lanes_avx2.hpp"

namespace palvex {

extern const Kernels kKernelsAvx2 = wide::table<LanesAvx2>(Isa::kAvx2);

}  // namespace palvex
