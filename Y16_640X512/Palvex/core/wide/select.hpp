// The selection of ranks among 16-bit codes over a lane type (lanes.hpp):
// the grey window search's selection, in its sample and in its list.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/grey_window.hpp"

namespace palvex {
namespace wide {
namespace {

// Selection by three-way partitions. Each round counts the codes below and
// above a pivot (pivot_for), then packs the side or sides holding wanted
// ranks into the other buffer with compress stores; codes equal to the pivot
// are only counted.
// The work shrinks by about half a round, so the whole costs a few passes
// over the codes. Few codes are sorted; a sub-range that has not shrunk
// after kMaxRounds rounds is sorted too, which bounds the cost on any input.
inline constexpr uint32_t kSortBelow = 32;
inline constexpr int kMaxRounds = 40;

inline void insertion_sort(uint16_t* a, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) {
    const uint16_t x = a[i];
    uint32_t j = i;
    for (; j > 0 && a[j - 1] > x; --j) a[j] = a[j - 1];
    a[j] = x;
  }
}

// Batcher's odd-even merge sort of 16 elements as a list of compare-exchanges
// (63 of them), for sorting the picks without branches: a pivot's picks are
// in no useful order, and insertion sort mispredicts on them every round.
struct PickNetwork {
  uint8_t lo[63], hi[63];
  int size;
  constexpr PickNetwork() : lo{}, hi{}, size(0) {
    constexpr int N = 16;
    for (int p = 1; p < N; p <<= 1)
      for (int k = p; k >= 1; k >>= 1)
        for (int j = k % p; j + k < N; j += 2 * k)
          for (int i = 0; i < k && i + j + k < N; ++i)
            if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
              lo[size] = static_cast<uint8_t>(i + j);
              hi[size] = static_cast<uint8_t>(i + j + k);
              ++size;
            }
  }
};
inline constexpr PickNetwork kPickNetwork{};
static_assert(kPickNetwork.size == 63, "the odd-even merge sort of 16 has 63 compare-exchanges");

// The pivot of a round, from 15 codes spread over src[0, n) (5 when n is
// small), sorted. When the wanted ranks lie low, a pick about one standard
// deviation of a quantile of the picks (and half a pick) above them, if the
// side below it then holds well under half the codes; the same mirrored
// when they lie high; otherwise the median pick. The picks are spread by a
// 16.16 fixed-point step (one division) and sorted by kPickNetwork, padded
// with 65535 (which sorts last).
inline uint16_t pivot_for(const uint16_t* src, uint32_t n, const uint32_t* ranks, int k) {
  const uint32_t spread = n >= 64 ? 15 : 5;
  const uint64_t step = (static_cast<uint64_t>(n) << 16) / (2 * spread);
  uint16_t pick[16];
  for (uint32_t j = 0; j < 16; ++j) pick[j] = 65535;
  for (uint32_t j = 0; j < spread; ++j) pick[j] = src[((2 * j + 1) * step) >> 16];
#pragma GCC unroll 63
  for (int c = 0; c < kPickNetwork.size; ++c) {
    const uint16_t a = pick[kPickNetwork.lo[c]], b = pick[kPickNetwork.hi[c]];
    pick[kPickNetwork.lo[c]] = a < b ? a : b;
    pick[kPickNetwork.hi[c]] = a < b ? b : a;
  }
  const double sp = spread;
  const double lo = (ranks[0] - 0.5) / n, hi = (ranks[k - 1] - 0.5) / n;
  const double above = hi * sp + std::sqrt(sp * hi * (1.0 - hi)) + 0.5;
  if (above < 0.45 * sp) return pick[static_cast<uint32_t>(std::ceil(above))];
  const double below = lo * sp - std::sqrt(sp * lo * (1.0 - lo)) - 0.5;
  if (sp - below < 0.45 * sp) return pick[static_cast<uint32_t>(std::floor(below))];
  return pick[spread / 2];
}

// Appends the codes of src[0, n) that are below (kBelow) or above the
// pivot at dst; returns the end.
template <class L, bool kBelow>
inline uint16_t* pack_side(const uint16_t* src, uint32_t n, uint16_t pivot, uint16_t* dst) {
  constexpr uint32_t C = L::kCodes;
  const typename L::HC p = L::comparable(L::set1_h(pivot));
  uint32_t i = 0;
  for (; i + C <= n; i += C) {
    const typename L::H v = L::load_h(src + i);
    const typename L::HC vc = L::comparable(v);
    dst = L::compress_store(dst, kBelow ? L::lt_u16(vc, p) : L::gt_u16(vc, p), v);
  }
  for (; i < n; ++i)
    if (kBelow ? src[i] < pivot : src[i] > pivot) *dst++ = src[i];
  return dst;
}

template <class L>
void select_partitioned(uint16_t* src, uint16_t* dst, uint32_t n, const uint32_t* ranks, int k, uint16_t* values,
                        int rounds) {
  if (n < kSortBelow || rounds == 0) {
    if (n < kSortBelow) insertion_sort(src, n);
    else std::sort(src, src + n);
    for (int j = 0; j < k; ++j) values[j] = src[ranks[j] - 1];
    return;
  }
  constexpr uint32_t C = L::kCodes;
  const uint16_t pivot = pivot_for(src, n, ranks, k);
  const typename L::HC p = L::comparable(L::set1_h(pivot));
  typename L::H below = L::zero_h(), above = L::zero_h();
  uint32_t i = 0;
  for (; i + C <= n; i += C) {
    const typename L::HC v = L::comparable(L::load_h(src + i));
    below = L::count(below, L::lt_u16(v, p));
    above = L::count(above, L::gt_u16(v, p));
  }
  uint32_t lt = static_cast<uint32_t>(L::sum_h(below)), gt = static_cast<uint32_t>(L::sum_h(above));
  for (; i < n; ++i) {
    lt += src[i] < pivot;
    gt += src[i] > pivot;
  }
  const uint32_t le = n - gt;  // codes <= pivot
  int in_lt = 0, in_le = 0;    // ranks up to lt, up to le
  while (in_lt < k && ranks[in_lt] <= lt) ++in_lt;
  in_le = in_lt;
  while (in_le < k && ranks[in_le] <= le) ++in_le;
  for (int j = in_lt; j < in_le; ++j) values[j] = pivot;
  // Both sides are packed before either is searched: the side below into
  // dst[0, lt), then the side above into dst[lt, lt + gt) (over the side
  // below's overrun). The side above is searched first, in dst[lt, ...) and
  // src[lt, ...); the side below then overwrites those only when done.
  if (in_lt > 0) pack_side<L, true>(src, n, pivot, dst);
  if (in_le < k) {
    pack_side<L, false>(src, n, pivot, dst + lt);
    uint32_t shifted[kMaxRanks];
    for (int j = in_le; j < k; ++j) shifted[j - in_le] = ranks[j] - le;
    select_partitioned<L>(dst + lt, src + lt, gt, shifted, k - in_le, values + in_le, rounds - 1);
  }
  if (in_lt > 0) select_partitioned<L>(dst, src, lt, ranks, in_lt, values, rounds - 1);
}

// values[j] = the code of 1-based rank ranks[j] among buf[0, n) (ranks
// ascending, 1 <= rank <= n, k <= kMaxRanks). buf and other each have
// n + kListSlack codes of room; both are overwritten.
template <class L>
void select_codes(uint16_t* buf, uint16_t* other, uint32_t n, const uint32_t* ranks, int k, uint16_t* values) {
  select_partitioned<L>(buf, other, n, ranks, k, values, kMaxRounds);
}


}  // namespace
}  // namespace wide
}  // namespace palvex
