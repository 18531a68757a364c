// The SSE4.1 level's kernel table, kKernelsSse41: the wide algorithms over LanesSse41,
// compiled with the level's flags (palvex_isa_sources, arch/kernels.cmake).
#include "core/arch/x86/lanes_sse41.hpp"
#include "core/wide/table.hpp"

namespace palvex {
extern const Kernels kKernelsSse41 = wide::table<LanesSse41>(Isa::kSse41);
}
