// Per-ISA paths of the conversion routines and of the model's per-sample step.
//
// Each processor level that the library is built for provides one table of
// kernels: the scalar table (portable.cpp), and one wide table per ISA level
// (wide/table.hpp: the algorithms of wide/ over that level's lane type,
// compiled once per level of the list in arch/kernels.cmake, in the level's
// unit under levels/). The dispatch (kernels.cpp) picks a table once per
// process and runs its kernels inside an FpEnvScope with the table's control
// word; the tests and the fuzzers call each table directly, through
// call_in_env, to hold every path against the portable one.
#pragma once

#include <cstdint>

#include "cpu.hpp"
#include "fp_env.hpp"
#include "palvex_core.hpp"

namespace palvex {

using MapAdFn = void (*)(uint16_t* ad, const float* volt, float max, int32_t n);
using Grey8Fn = void (*)(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast);
using LimitScaleCodeFn = void (*)(const unsigned char* input, float* convert, uint16_t* ad, int32_t n);

// The callers guarantee non-null pointers and n >= 1 for every kernel, and
// run it under the table's floating-point control word `fp`.
struct Kernels {
  Isa isa;
  FpControl fp;            // kFpExact or kFpFlush (fp_env.hpp)
  MapAdFn map_ad_library;  // full-scale factor 65536
  MapAdFn map_ad_model;    // full-scale factor 16383
  Grey8Fn grey8;
  LimitScaleCodeFn limit_scale_code;  // the model's frame step: limit, scale, AD code
};

// The table for `isa`, or nullptr when that path is not built into this
// library or this processor cannot run it.
const Kernels* kernels_for(Isa isa);

// The table the dispatching entry points use, chosen on first use (a relaxed
// atomic pointer; no lock): the level the environment variable PALVEX_ISA
// names, or, where it is unset or names a level this library or processor
// lacks, the best one this processor runs.
const Kernels* active_kernels();

// The name of the level the dispatch runs ("scalar", "sse41", "avx2",
// "avx512", "neon"), as every product reports it.
const char* active_level_name();

// The model's frame step (model_step) on table `k`.
void model_step_on(const Kernels* k, const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey,
                   int32_t n, int32_t brightness, int32_t contrast);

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
