// The kernel table of one ISA level: every wide algorithm instantiated over
// its lane type L (lanes.hpp). Each level's unit under levels/ (sse41.cpp,
// avx2.cpp, avx512.cpp, neon.cpp), compiled with the level's target flags,
// defines that level's table, kKernels<Level>, with it; the dispatch
// (kernels.cpp) collects them.
#pragma once

#include "core/kernels.hpp"
#include "core/wide/grey8.hpp"
#include "core/wide/map_ad.hpp"
#include "core/wide/limit_scale_code.hpp"

namespace palvex {
namespace wide {
namespace {

// Every kernel gives the portable path's bits under kFpFlush.
template <class L>
constexpr Kernels table(Isa isa) {
  return Kernels{isa, kFpFlush, map_ad<L, kFullScaleLibrary>, map_ad<L, kFullScaleModel>, grey8<L>, limit_scale_code<L>};
}

}  // namespace
}  // namespace wide
}  // namespace palvex
