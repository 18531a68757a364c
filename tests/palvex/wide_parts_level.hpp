// One ISA level's WideParts: the build compiles this header once per level
// (palvex_isa_units, core/arch/kernels.cmake), with the level's flags, in a
// unit that expands PALVEX_LEVEL_UNIT to define kWideParts<Level>.
#pragma once

#include "core/wide/grey_window.hpp"
#include "wide_parts.hpp"

#define PALVEX_LEVEL_UNIT(Level, Lanes, isa)                                                  \
  namespace palvex_test {                                                                     \
  extern const WideParts kWideParts##Level = {isa, palvex::wide::select_codes<Lanes>,         \
                                              palvex::wide::grey_window<Lanes>};              \
  }
