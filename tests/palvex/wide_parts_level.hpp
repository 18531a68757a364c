// One processor level's WideParts: the build compiles this header once per level
// (palvex_level_units, core/arch/levels.cmake), with the level's flags, in a
// unit that expands PALVEX_LEVEL_UNIT to define kWideParts<Name>.
#pragma once

#include "core/wide/grey_window.hpp"
#include "wide_parts.hpp"

#define PALVEX_LEVEL_UNIT(Name, Lanes, level)                                                  \
  namespace palvex_test {                                                                     \
  extern const WideParts kWideParts##Name = {level, palvex::wide::select_codes<Lanes>,         \
                                              palvex::wide::grey_window<Lanes>};              \
  }
