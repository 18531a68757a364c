// The pieces of the wide paths' grey window search that the kernel tables
// do not hold, instantiated for the tests once per processor level of the build's
// list (wide_parts_level.hpp): the selection and the whole search, to hold
// each against sorting.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cpu.hpp"
#include "core/window_search.hpp"

namespace palvex_test {

struct WideParts {
  palvex::Level level;
  // values[j] = the code of rank ranks[j] among buf[0, n); buf and other
  // have n + kListSlack codes of room.
  void (*select)(uint16_t* buf, uint16_t* other, uint32_t n, const uint32_t* ranks, int k, uint16_t* values);
  palvex::CodeWindow (*window)(const uint16_t* in, int32_t n);
};

// The wide levels this build and this processor provide. Their pieces run
// under palvex::kFpFlush (call them through palvex::FpEnvScope).
std::vector<const WideParts*> wide_parts();

}  // namespace palvex_test
