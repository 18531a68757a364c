// The kernel table of one processor level: every wide algorithm
// instantiated over its lane type L (lanes.hpp). The build compiles this
// header once per level (palvex_level_units, levels.cmake), with the level's
// flags, in a unit that expands PALVEX_LEVEL_UNIT to define that level's
// table, kKernels<Name>; the dispatch (kernels.cpp) collects them.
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
constexpr Kernels table(Level level) {
  return Kernels{level, kFpFlush, map_ad<L, kFullScaleLibrary>, map_ad<L, kFullScaleModel>, grey8<L>, limit_scale_code<L>};
}

}  // namespace
}  // namespace wide
}  // namespace palvex

#define PALVEX_LEVEL_UNIT(Name, Lanes, level) \
  namespace palvex {                          \
  extern const Kernels kKernels##Name = wide::table<Lanes>(level); \
  }
