// The floor's passes (floor.hpp) over a lane type of the library
// (core/wide/lanes.hpp). The build compiles this header once per processor level
// (palvex_level_units, core/arch/levels.cmake), with the level's flags, in a
// unit that expands PALVEX_LEVEL_UNIT to define kFloor<Name>.
#pragma once

#include <cstdint>

#include "core/model_constants.hpp"
#include "floor.hpp"

namespace bench {
namespace {

// The loops step by 2W, C and 4W with no tail, so n must be a multiple of each step.
template <class L>
uint64_t floor_passes(const unsigned char* input, float* scaled, uint16_t* ad, uint8_t* grey, int32_t n,
                      const palvex::Kernels* exact) {
  constexpr int W = L::kWidth, C = L::kCodes;
  const typename L::F zero = L::set1_f(0.0f), top = L::set1_f(palvex::kVoltageLimitSingle);
  const typename L::F gain = L::set1_f(static_cast<float>(palvex::kScaleFactor / palvex::kVoltageLimit));
  if (exact != nullptr) palvex::call_in_env(exact, exact->limit_scale_code, input, scaled, ad, n);
  // Each iteration limits and scales two float vectors, so one packed 16-bit store covers 2W
  // codes.
  for (int32_t i = 0; exact == nullptr && i < n; i += 2 * W) {
    const typename L::F s0 = L::mul(L::min(top, L::max(zero, L::as_f(L::load_i(input + 4 * i)))), gain);
    const typename L::F s1 = L::mul(L::min(top, L::max(zero, L::as_f(L::load_i(input + 4 * (i + W))))), gain);
    L::store_f(scaled + i, s0);
    L::store_f(scaled + i + W, s1);
    // Keeps the low 16 bits of each truncated integer, as the portable cast to uint16_t does.
    L::store_h(ad + i, L::pack_low16(L::cvtt_f2i(s0), L::cvtt_f2i(s1)));
  }
  const typename L::ComparableCodes lo = L::comparable(L::set1_h(1000)), hi = L::comparable(L::set1_h(60000));
  typename L::H below = L::zero_h(), above = L::zero_h();
  uint64_t counts = 0;
  for (int32_t i = 0; i < n; i += C) {
    const typename L::ComparableCodes v = L::comparable(L::load_h(ad + i));
    below = L::count(below, L::lt_u16(v, lo));
    above = L::count(above, L::gt_u16(v, hi));
    // A counter gains at most one per step, so the flush at i/C == 32766 comes after 32767 steps.
    if ((i / C) % 32767 == 32766) {  // lane counters below 2^15
      counts += L::sum_h(below) + L::sum_h(above);
      below = above = L::zero_h();
    }
  }
  // Adds what the lane counters gathered since the last flush.
  counts += L::sum_h(below) + L::sum_h(above);
  const typename L::F k = L::set1_f(0.0039f), c = L::set1_f(-3.5f);
  // Four groups of W codes per iteration become 4W grey bytes in one store.
  for (int32_t i = 0; i < n; i += 4 * W) {
    typename L::I g[4];
    for (int j = 0; j < 4; ++j)
      g[j] = L::cvtt_f2i(L::add(L::mul(L::cvt_i2f(L::widen_codes(ad + i + j * W)), k), c));
    L::store_bytes(grey + i, g[0], g[1], g[2], g[3]);
  }
  return counts;
}

}  // namespace
}  // namespace bench

// Each level's unit expands this macro to pair its level with this instantiation, and floor_for
// then finds the entry by level.
#define PALVEX_LEVEL_UNIT(Name, Lanes, level) \
  namespace bench {                          \
  extern const FloorAtLevel kFloor##Name = {level, floor_passes<Lanes>}; \
  }
