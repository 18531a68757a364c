// Map16BitToGrey8 over a lane type (lanes.hpp): the window
// (grey_window.hpp), then every code through the gain and offset of
// grey_map_params.
#pragma once

#include <cstdint>

#include "core/palvex_core.hpp"
#include "core/wide/grey_window.hpp"

namespace palvex {
namespace wide {
namespace {

// Grey values of kWidth codes: trunc(code * k + c), product and sum rounded
// apart (|z| < 2^25: the truncation is exact).
template <class L>
inline typename L::I grey_lanes(const uint16_t* p, typename L::F k, typename L::F c) {
  const typename L::F x = L::cvt_i2f(L::widen_codes(p));
  return L::cvtt_f2i(L::add(L::mul(x, k), c));
}

template <class L>
void apply(uint8_t* out, const uint16_t* in, int32_t n, GreyMap grey_map) {
  constexpr int W = L::kWidth;
  const typename L::F k = L::set1_f(grey_map.k), c = L::set1_f(grey_map.c);
  int32_t i = 0;
  for (; i + 4 * W <= n; i += 4 * W) {
    L::store_bytes(out + i, grey_lanes<L>(in + i, k, c), grey_lanes<L>(in + i + W, k, c),
                   grey_lanes<L>(in + i + 2 * W, k, c), grey_lanes<L>(in + i + 3 * W, k, c));
  }
  for (; i < n; ++i) out[i] = grey_byte(in[i], grey_map);
}

// Map16BitToGrey8: the window, then the linear stretch.
template <class L>
void grey8(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast) {
  const CodeWindow w = grey_window<L>(in, n);
  apply<L>(out, in, n, grey_map_params(w.lo, w.hi, brightness, contrast));
}


}  // namespace
}  // namespace wide
}  // namespace palvex
