// One ISA level's WideParts; included by wide_parts_<level>.cpp with
// WIDE_PARTS_LANES, WIDE_PARTS_ISA and WIDE_PARTS_NAME defined.
#pragma once

#include "core/wide/grey_window.hpp"
#include "wide_parts.hpp"

namespace palvex_test {

extern const WideParts WIDE_PARTS_NAME = {WIDE_PARTS_ISA, palvex::wide::select_codes<WIDE_PARTS_LANES>,
                                          palvex::wide::grey_window<WIDE_PARTS_LANES>};

}  // namespace palvex_test
