// Step 3 of the grey window search (core/window_search.hpp) over a lane type
// (lanes.hpp): the pass over all codes against the brackets, counting and
// gathering in vector registers. Two forms: the listed pass, when the
// brackets' four codes are distinct and in order, and the counting pass.
#pragma once

#include <cstdint>

#include "core/window_search.hpp"
#include "core/wide/over_vectors.hpp"

namespace palvex {
namespace wide {
namespace {

// The pass over all codes (core/window_search.hpp): four counts
// against the brackets' ends (below low_from, above low_from, above high_to, below high_to), and
// the codes strictly inside either bracket gathered into one list with one
// compress per vector, those inside the first one also counted. Inside is a
// range test, v - (a + 1) < b - a - 1 modulo 2^16 (an empty range when
// a = b). The codes below low_to are then those up to low_from and those inside the
// first bracket; the codes above high_from those inside the second and those from
// high_to up.
//
// The counts are vector arithmetic (count_lt, count_gt) and only the two
// range tests make masks: this processor family issues fewer compares into
// mask registers per cycle than vector operations, and the pass is bound by
// them otherwise. Requires low_to <= high_from: the codes of the first bracket are then
// all below those of the second. The list has kListRoom + kListSlack codes
// of room.
//
// RangeGather: the two range tests, the gathering and the first range's
// count, which both passes (below) make.
template <class L>
struct RangeGather {
  typename L::H from1, from2;                  // the first code of each range
  typename L::ComparableCodes width1, width2;  // how many codes each range holds (0: none)

  RangeGather(uint32_t first1, uint32_t count1, uint32_t first2, uint32_t count2)
      : from1(L::set1_h(first1)),
        from2(L::set1_h(first2)),
        width1(L::comparable(L::set1_h(count1))),
        width2(L::comparable(L::set1_h(count2))) {}

  // The codes of `raw` in either range appended at `end` (returns the new
  // end), those of the first counted in `count1`: v - first < count,
  // modulo 2^16, one compare into a mask per range.
  [[gnu::always_inline]] uint16_t* add(typename L::H raw, typename L::H& count1, uint16_t* end) const {
    const auto inside_low = L::lt_u16(L::comparable(L::sub_h(raw, from1)), width1);
    const auto inside_high = L::lt_u16(L::comparable(L::sub_h(raw, from2)), width2);
    count1 = L::count(count1, inside_low);
    return L::compress_store(end, L::or_hm(inside_low, inside_high), raw);
  }
};

// Counts in[0, n) as BracketCounts says and gathers the codes strictly
// inside either bracket into `list`. n >= 1.
template <class L>
BracketCounts bracket_pass(const uint16_t* in, int32_t n, const Brackets& br, uint16_t* list) {
  using H = typename L::H;
  using ComparableCodes = typename L::ComparableCodes;
  const auto inner_width = [](uint32_t a, uint32_t b) { return a < b ? b - a - 1 : 0; };
  const ComparableCodes low_from = L::comparable(L::set1_h(br.low_from));
  const ComparableCodes high_to = L::comparable(L::set1_h(br.high_to));
  const RangeGather<L> inside(br.low_from + 1, inner_width(br.low_from, br.low_to), br.high_from + 1,
                              inner_width(br.high_from, br.high_to));
  H below_low_from = L::zero_h(), above_low_from = L::zero_h(), above_high_to = L::zero_h();
  H below_high_to = L::zero_h(), in_low = L::zero_h();
  uint16_t* list_end = list;
  BracketCounts c{};
  const int32_t counted = over_vectors<L>(
      in, n,
      [&](H raw) {
        const ComparableCodes v = L::comparable(raw);
        below_low_from = L::count_lt(below_low_from, v, low_from);
        above_low_from = L::count_gt(above_low_from, v, low_from);
        above_high_to = L::count_gt(above_high_to, v, high_to);
        below_high_to = L::count_lt(below_high_to, v, high_to);
        list_end = inside.add(raw, in_low, list_end);
        // A list past its room keeps its end there (the room has a vector of slack).
        if (list_end > list + kListRoom) {
          c.overflow = true;
          list_end = list + kListRoom;
        }
        return true;
      },
      [&] {
        c.below_low_from += L::sum_h(below_low_from);
        c.above_low_from += L::sum_h(above_low_from);
        c.above_high_to += L::sum_h(above_high_to);
        c.below_high_to += L::sum_h(below_high_to);
        c.inside_low += static_cast<uint32_t>(L::sum_h(in_low));
        below_low_from = above_low_from = above_high_to = below_high_to = in_low = L::zero_h();
      });
  if (c.overflow) return c;  // the search falls back: nothing more is needed
  const uint64_t total = static_cast<uint64_t>(counted);
  c.inside_high = static_cast<uint32_t>(list_end - list) - c.inside_low;
  c.below_low_to = br.low_from < br.low_to ? (total - c.above_low_from) + c.inside_low : c.below_low_from;
  c.above_high_from = br.high_from < br.high_to ? c.inside_high + (total - c.below_high_to) : c.above_high_to;
  bracket_pass_tail(in, counted, n, br, list, &c);
  return c;
}

// The pass when the brackets' four codes are distinct and in order (low_from <
// low_to < high_from < high_to), as on most frames: the codes of either bracket, its two
// codes included, gathered into the list, so that only the codes below low_from
// and above high_to are counted, and those of the first bracket. Each end is then
// a rank in the list, or a miss. False when the list outgrows its room (one
// of the four codes is frequent): the pass above, which only counts the
// codes equal to a bracket's, runs instead.
template <class L>
bool bracket_pass_listed(const uint16_t* in, int32_t n, const Brackets& br, uint16_t* list, ListedCounts* out) {
  using H = typename L::H;
  using ComparableCodes = typename L::ComparableCodes;
  const ComparableCodes low_from = L::comparable(L::set1_h(br.low_from));
  const ComparableCodes high_to = L::comparable(L::set1_h(br.high_to));
  const RangeGather<L> listed(br.low_from, br.low_to - br.low_from + 1, br.high_from, br.high_to - br.high_from + 1);
  uint16_t* list_end = list;
  uint16_t* const room_end = list + kListRoom;
  uint64_t lt = 0, gt = 0, in_low = 0;
  H below_low_from = L::zero_h(), above_high_to = L::zero_h(), count1 = L::zero_h();
  int32_t i = over_vectors<L>(
      in, n,
      [&](H raw) {
        const ComparableCodes v = L::comparable(raw);
        below_low_from = L::count_lt(below_low_from, v, low_from);
        above_high_to = L::count_gt(above_high_to, v, high_to);
        list_end = listed.add(raw, count1, list_end);
        return list_end <= room_end;  // past it, within the room's slack: stop
      },
      [&] {
        lt += L::sum_h(below_low_from);
        gt += L::sum_h(above_high_to);
        in_low += L::sum_h(count1);
        below_low_from = above_high_to = count1 = L::zero_h();
      });
  if (i < 0) return false;
  for (; i < n; ++i) {
    const uint32_t x = in[i];
    lt += x < br.low_from;
    gt += x > br.high_to;
    const bool in_first = x >= br.low_from && x <= br.low_to, in_second = x >= br.high_from && x <= br.high_to;
    if (in_first || in_second) {
      if (list_end == room_end) return false;
      *list_end++ = static_cast<uint16_t>(x);
      in_low += in_first;
    }
  }
  out->below_low_from = lt;
  out->above_high_to = gt;
  out->inside_low = static_cast<uint32_t>(in_low);
  out->inside_high = static_cast<uint32_t>(list_end - list) - out->inside_low;
  return true;
}

}  // namespace
}  // namespace wide
}  // namespace palvex
