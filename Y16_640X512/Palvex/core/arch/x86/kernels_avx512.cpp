// The AVX-512 (F/BW/DQ/VL/VBMI2) kernel table.
#include "core/wide/table.hpp"
#include "core/arch/x86/lanes_avx512.hpp"

namespace palvex {

extern const Kernels kKernelsAvx512 = wide::table<LanesAvx512>(Isa::kAvx512);

}  // namespace palvex
