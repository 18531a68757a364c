// The kernel tables: the paths of the conversion routines and of the
// model's per-sample step, one table per processor level.
//
// The portable level has the scalar table (portable.cpp); every wide level of
// the list (arch/levels.hpp) has one table, the algorithms of wide/ over
// that level's lane type (wide/table.hpp), compiled in a unit of its own
// with the level's flags (levels.cmake). The dispatch (kernels.cpp) picks a
// table once per process and runs its kernels inside an FpEnvScope with the
// table's control word; the tests and the fuzzers call each table
// directly, through call_in_env, to hold every level against the portable
// one.
#pragma once

#include <cstdint>

#include "cpu.hpp"
#include "fp_env.hpp"
#include "palvex_core.hpp"

namespace palvex {

using MapAdFn = void (*)(uint16_t* ad, const float* volt, float max, int32_t n);
using Grey8Fn = void (*)(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast);
using LimitScaleCodeFn = void (*)(const unsigned char* input, float* scaled, uint16_t* ad, int32_t n);

// The callers guarantee non-null pointers and n >= 1 for every kernel, and
// run it under the table's floating-point control word `fp`.
struct Kernels {
  Level level;
  FpControl fp;            // kFpExact or kFpFlush (fp_env.hpp)
  MapAdFn map_ad_library;  // full-scale factor 65536
  MapAdFn map_ad_model;    // full-scale factor 16383
  Grey8Fn grey8;
  LimitScaleCodeFn limit_scale_code;  // the model's per-sample step: limit, scale, AD code
};

// The table of `level`, or nullptr when this library lacks that level or
// this processor cannot run it.
const Kernels* kernels_for(Level level);

// The table the dispatching entry points use, chosen on first use (a relaxed
// atomic pointer; no lock): the level the environment variable PALVEX_ISA
// names, or, where it is unset or names a level this library or processor
// lacks, the best one this processor runs.
const Kernels* active_kernels();

// The name of the level the dispatch runs ("scalar", "sse41", "avx2",
// "avx512", "neon"), as every product reports it.
const char* active_level_name();

template <int kFullScale>
static inline MapAdFn map_ad_of(const Kernels* k) {
  static_assert(kFullScale == kFullScaleLibrary || kFullScale == kFullScaleModel, "unknown factor");
  return kFullScale == kFullScaleLibrary ? k->map_ad_library : k->map_ad_model;
}

// Runs kernel `fn` of table `k` in the table's floating-point environment.
template <class Fn, class... Args>
static inline void call_in_env(const Kernels* k, Fn fn, Args... args) {
  FpEnvScope env(k->fp);
  fn(args...);
}

// The portable table. The wide ones are reached through kernels_for.
extern const Kernels kKernelsScalar;

}  // namespace palvex
