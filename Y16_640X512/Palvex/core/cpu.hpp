// The processor levels the kernels are built for (the list: arch/levels.hpp)
// and the best one this processor runs.
//
// Each processor family has its chain of wide levels: sse41 < avx2 < avx512
// on x86-64, neon on aarch64. Level::kScalar, the portable paths, runs on
// every processor.
#pragma once

#include "arch/levels.hpp"

namespace palvex {

enum class Level : int {
  kScalar = 0,  // the portable paths: any processor (on x86-64, SSE2)
#define PALVEX_ENUMERATOR(Name, name, flags, detected) k##Name,
  PALVEX_WIDE_LEVELS(PALVEX_ENUMERATOR)
#undef PALVEX_ENUMERATOR
};

// Every level, the portable one first and each family's lowest first: what
// the tests, the fuzzers and the benchmark walk. Internal linkage (static,
// not inline): an inline variable would be one process-wide (unique) symbol
// that keeps a library from ever being unloaded.
#define PALVEX_ENUMERATOR(Name, name, flags, detected) Level::k##Name,
static constexpr Level kEveryLevel[] = {Level::kScalar, PALVEX_WIDE_LEVELS(PALVEX_ENUMERATOR)};
#undef PALVEX_ENUMERATOR

// The best level this processor and OS support; computed once per process.
Level best_level();

// Whether this processor and OS can run code built for `level`.
bool level_supported(Level level);

// "scalar", "sse41", "avx2", "avx512" or "neon": the names PALVEX_ISA takes
// and every product reports.
const char* level_name(Level level);

}  // namespace palvex
