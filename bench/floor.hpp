// The machine's floor under the frame step: the same passes over the same
// buffers with trivial arithmetic, hand-vectorised at one processor level's width.
// A step can hardly take less than its floor: the ratio of the two, measured
// in one process, says how much of the step is its exact arithmetic.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"
#include "core/kernels.hpp"

namespace bench {

// The floor's three passes between the copies in and out: (1) each input
// sample limited to 0..3.3 with min and max and scaled with one product
// into `scaled`, and truncated into `ad`; (2) one pass over `ad` counting
// the codes below and above two codes; (3) each code through one product
// and sum into a grey byte. n is a multiple of 64. Returns the counts (so
// that the counting pass is not dropped).
//
// With `exact` set, pass (1) is that kernel table's own limit_scale_code, in the
// table's floating-point environment: the floor under a step that keeps the
// exact per-sample arithmetic, what no window search can go below.
using FloorFn = uint64_t (*)(const unsigned char* input, float* scaled, uint16_t* ad, uint8_t* grey, int32_t n,
                             const palvex::Kernels* exact);

// The floor of one processor level (floor_level.hpp).
struct FloorAtLevel {
  palvex::Level level;
  FloorFn passes;
};

// The floor at the width of `level` (kScalar: the passes as plain loops,
// compiled as the portable path is), or null when this build or processor
// lacks that level.
FloorFn floor_for(palvex::Level level);

}  // namespace bench
