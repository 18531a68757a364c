// The kernel table of one ISA level: every wide algorithm instantiated over
// its lane type L (lanes.hpp). The build compiles this header once per level
// (palvex_isa_units in arch/kernels.cmake), in a unit of its own with the
// level's target flags, which expands PALVEX_LEVEL_UNIT once to define that
// level's table, kKernels<Level>; the dispatch (kernels.cpp) collects them.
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

// The table of the level named Level (Avx2) over its lane type Lanes, for
// the processor level isa.
#define PALVEX_LEVEL_UNIT(Level, Lanes, isa) \
  namespace palvex {                         \
  extern const Kernels kKernels##Level = wide::table<Lanes>(isa); \
  }
