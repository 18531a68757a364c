// The vector passes of the selection's rounds (select.hpp) over a lane type
// (lanes.hpp): a few codes sorted in registers, a part split at a code, a
// bracket's codes gathered or counted.
#pragma once

#include <cstdint>

#include "core/wide/over_vectors.hpp"

namespace palvex {
namespace wide {
namespace {

inline constexpr uint32_t kMaxPicks = 64;  // what sort_small takes at most

// Codes sorted, m <= kMaxPicks: the rank of each code (how many codes lie
// below it) counted in vector lanes, and each code stored at its rank.
template <class L, uint32_t V>
inline void sort_small_vectors(const uint16_t* p, uint32_t m, uint16_t* r) {
  typename L::ComparableCodes pv[V];
  typename L::H rank[V];
  for (uint32_t v = 0; v < V; ++v) {
    pv[v] = L::comparable(L::load_h(p + v * L::kCodes));
    rank[v] = L::zero_h();
  }
  for (uint32_t i = 0; i < m; ++i) {
    const typename L::ComparableCodes x = L::comparable(L::set1_h(p[i]));
    for (uint32_t v = 0; v < V; ++v) rank[v] = L::count(rank[v], L::gt_u16(pv[v], x));
  }
  for (uint32_t v = 0; v < V; ++v) L::store_h(r + v * L::kCodes, rank[v]);
}

// sort_small_vectors over the fewest whole vectors that hold m codes, so no
// load reaches past the padding of the last one.
template <class L, uint32_t V = 1>
inline void sort_small_fitting(const uint16_t* p, uint32_t m, uint16_t* r) {
  if constexpr (V * L::kCodes < kMaxPicks) {
    if (m > V * L::kCodes) return sort_small_fitting<L, V + 1>(p, m, r);
  }
  sort_small_vectors<L, V>(p, m, r);
}

// p holds m codes and then 65535 up to a whole number of vectors (it pads
// them, ranking after every code); p[0, m) in ascending order as at_rank
// reads it is written to out.
template <class L>
inline void sort_small(const uint16_t* p, uint32_t m, uint16_t* out) {
  alignas(64) uint16_t r[kMaxPicks];
  sort_small_fitting<L>(p, m, r);
  for (uint32_t t = 0; t < m; ++t) out[t] = 0;
  uint32_t rank_sum = 0;
  for (uint32_t j = 0; j < m; ++j) {
    out[r[j]] = p[j];
    rank_sum += r[j];
  }
  // Equal codes share a rank and leave the places after it 0 (the ranks
  // then sum to less than 0 + 1 + ... + m - 1): a running maximum fills
  // them when they are many; at_rank passes over a few.
  if (m * (m - 1) / 2 - rank_sum > m)
    for (uint32_t t = 1; t < m; ++t) out[t] = out[t] > out[t - 1] ? out[t] : out[t - 1];
}

// The code of 0-based rank t in the output of sort_small: a place left 0
// (after codes equal to the one before it) takes the code of the nearest
// place before it that is not 0, as does a code 0 (all before it are 0).
inline uint16_t at_rank(const uint16_t* sorted, uint32_t t) {
  while (t > 0 && sorted[t] == 0) --t;
  return sorted[t];
}

// The lanes from C - r on (the last r codes of a vector), 1 <= r < C.
template <class L>
inline typename L::HM last_lanes(uint32_t r) {
  alignas(64) static constexpr uint16_t kLane[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  static_assert(L::kCodes <= 32, "kLane holds a vector's lanes");
  return L::gt_u16(L::comparable(L::load_h(kLane)), L::comparable(L::set1_h(L::kCodes - 1 - r)));
}

// Splits src[0, n) (n >= kCodes) at p < 65535 in one pass: the codes up to
// p into dst, those above p into src itself (each store lands on codes
// already read); returns how many are up to p. The last vector is the one
// ending at n, its lanes already seen masked off (they may have been
// overwritten).
template <class L>
inline uint32_t split_at(uint16_t* src, uint32_t n, uint32_t p, uint16_t* dst) {
  using H = typename L::H;
  using ComparableCodes = typename L::ComparableCodes;
  constexpr uint32_t C = L::kCodes;
  const ComparableCodes at_most = L::comparable(L::set1_h(p + 1)), above = L::comparable(L::set1_h(p));
  uint16_t* low = dst;
  uint16_t* high = src;
  uint32_t i = 0;
  for (; i + C <= n; i += C) {
    const H raw = L::load_h(src + i);
    const ComparableCodes v = L::comparable(raw);
    low = L::compress_store(low, L::lt_u16(v, at_most), raw);
    high = L::compress_store(high, L::gt_u16(v, above), raw);
  }
  if (i < n) {
    const auto fresh = last_lanes<L>(n - i);
    const H raw = L::load_h(src + n - C);
    const ComparableCodes v = L::comparable(raw);
    low = L::compress_store(low, L::and_hm(fresh, L::lt_u16(v, at_most)), raw);
    L::compress_store(high, L::and_hm(fresh, L::gt_u16(v, above)), raw);
  }
  return static_cast<uint32_t>(low - dst);
}

// Gathers the codes of src[0, n) (n >= kCodes) within [a, b] at dst and
// returns the end; *below = the codes below a. Requires 1 <= a and
// b <= 65534 (a > b: nothing gathered). The last vector is the one ending
// at n, its lanes already seen masked off.
template <class L>
inline uint16_t* gather_bracket(const uint16_t* src, uint32_t n, uint32_t a, uint32_t b, uint16_t* dst,
                                uint32_t* below) {
  using H = typename L::H;
  using ComparableCodes = typename L::ComparableCodes;
  constexpr uint32_t C = L::kCodes;
  const ComparableCodes above_lo = L::comparable(L::set1_h(a - 1)), below_hi = L::comparable(L::set1_h(b + 1));
  uint32_t at_least_a = 0;
  H ge = L::zero_h();
  const uint32_t i = static_cast<uint32_t>(over_vectors<L>(
      src, static_cast<int32_t>(n),
      [&](H raw) {
        const ComparableCodes v = L::comparable(raw);
        const auto ge_a = L::gt_u16(v, above_lo);
        ge = L::count(ge, ge_a);
        dst = L::compress_store(dst, L::and_hm(ge_a, L::lt_u16(v, below_hi)), raw);
        return true;
      },
      [&] {
        at_least_a += static_cast<uint32_t>(L::sum_h(ge));
        ge = L::zero_h();
      }));
  if (i < n) {
    const auto fresh = last_lanes<L>(n - i);
    const H raw = L::load_h(src + n - C);
    const ComparableCodes v = L::comparable(raw);
    const auto ge_a = L::and_hm(fresh, L::gt_u16(v, above_lo));
    at_least_a += static_cast<uint32_t>(L::sum_h(L::count(L::zero_h(), ge_a)));
    dst = L::compress_store(dst, L::and_hm(ge_a, L::lt_u16(v, below_hi)), raw);
  }
  *below = n - at_least_a;
  return dst;
}

// How many codes of src[0, n) (n >= kCodes) lie below a (*below) and
// within [a, b] (returned), a <= b; gather_bracket's counts without the
// gathering, for a bracket of one code.
template <class L>
inline uint32_t count_bracket(const uint16_t* src, uint32_t n, uint32_t a, uint32_t b, uint32_t* below) {
  using H = typename L::H;
  using ComparableCodes = typename L::ComparableCodes;
  const ComparableCodes lo = L::comparable(L::set1_h(a)), hi = L::comparable(L::set1_h(b));
  uint32_t lt = 0, gt = 0;
  H below_a = L::zero_h(), above_b = L::zero_h();
  uint32_t i = static_cast<uint32_t>(over_vectors<L>(
      src, static_cast<int32_t>(n),
      [&](H raw) {
        const ComparableCodes v = L::comparable(raw);
        below_a = L::count(below_a, L::lt_u16(v, lo));
        above_b = L::count(above_b, L::gt_u16(v, hi));
        return true;
      },
      [&] {
        lt += static_cast<uint32_t>(L::sum_h(below_a));
        gt += static_cast<uint32_t>(L::sum_h(above_b));
        below_a = above_b = L::zero_h();
      }));
  for (; i < n; ++i) {
    lt += src[i] < a;
    gt += src[i] > b;
  }
  *below = lt;
  return n - lt - gt;
}

}  // namespace
}  // namespace wide
}  // namespace palvex
