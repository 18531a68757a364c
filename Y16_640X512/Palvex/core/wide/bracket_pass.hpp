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
// against the brackets' ends (below a1, above a1, above b2, below b2), and
// the codes strictly inside either bracket gathered into one list with one
// compress per vector, those inside the first one also counted. Inside is a
// range test, v - (a + 1) < b - a - 1 modulo 2^16 (an empty range when
// a = b). The codes below b1 are then those up to a1 and those inside the
// first bracket; the codes above a2 those inside the second and those from
// b2 up.
//
// The counts are vector arithmetic (count_lt, count_gt) and only the two
// range tests make masks: this processor family issues fewer compares into
// mask registers per cycle than vector operations, and the pass is bound by
// them otherwise. Requires b1 <= a2: the codes of the first bracket are then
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
    const auto inside1 = L::lt_u16(L::comparable(L::sub_h(raw, from1)), width1);
    const auto inside2 = L::lt_u16(L::comparable(L::sub_h(raw, from2)), width2);
    count1 = L::count(count1, inside1);
    return L::compress_store(end, L::or_hm(inside1, inside2), raw);
  }
};

// Counts in[0, n) as BracketCounts says and gathers the codes strictly
// inside either bracket into `list`. n >= 1.
template <class L>
BracketCounts bracket_pass(const uint16_t* in, int32_t n, const Brackets& br, uint16_t* list) {
  using H = typename L::H;
  using ComparableCodes = typename L::ComparableCodes;
  const auto inner_width = [](uint32_t a, uint32_t b) { return a < b ? b - a - 1 : 0; };
  const ComparableCodes a1 = L::comparable(L::set1_h(br.a1)), b2 = L::comparable(L::set1_h(br.b2));
  const RangeGather<L> inside(br.a1 + 1, inner_width(br.a1, br.b1), br.a2 + 1, inner_width(br.a2, br.b2));
  H lt_a1 = L::zero_h(), gt_a1 = L::zero_h(), gt_b2 = L::zero_h(), lt_b2 = L::zero_h(), in1 = L::zero_h();
  uint16_t* list_end = list;
  BracketCounts c{};
  const int32_t counted = over_vectors<L>(
      in, n,
      [&](H raw) {
        const ComparableCodes v = L::comparable(raw);
        lt_a1 = L::count_lt(lt_a1, v, a1);
        gt_a1 = L::count_gt(gt_a1, v, a1);
        gt_b2 = L::count_gt(gt_b2, v, b2);
        lt_b2 = L::count_lt(lt_b2, v, b2);
        list_end = inside.add(raw, in1, list_end);
        // A list past its room keeps its end there (the room has a vector of slack).
        if (list_end > list + kListRoom) {
          c.overflow = true;
          list_end = list + kListRoom;
        }
        return true;
      },
      [&] {
        c.lt_a1 += L::sum_h(lt_a1);
        c.gt_a1 += L::sum_h(gt_a1);
        c.gt_b2 += L::sum_h(gt_b2);
        c.lt_b2 += L::sum_h(lt_b2);
        c.inside1 += static_cast<uint32_t>(L::sum_h(in1));
        lt_a1 = gt_a1 = gt_b2 = lt_b2 = in1 = L::zero_h();
      });
  if (c.overflow) return c;  // the search falls back: nothing more is needed
  const uint64_t total = static_cast<uint64_t>(counted);
  c.inside2 = static_cast<uint32_t>(list_end - list) - c.inside1;
  c.lt_b1 = br.a1 < br.b1 ? (total - c.gt_a1) + c.inside1 : c.lt_a1;
  c.gt_a2 = br.a2 < br.b2 ? c.inside2 + (total - c.lt_b2) : c.gt_b2;
  bracket_pass_tail(in, counted, n, br, list, &c);
  return c;
}

// The pass when the brackets' four codes are distinct and in order (a1 <
// b1 < a2 < b2), as on most frames: the codes of either bracket, its two
// codes included, gathered into the list, so that only the codes below a1
// and above b2 are counted, and those of the first bracket. Each end is then
// a rank in the list, or a miss. False when the list outgrows its room (one
// of the four codes is frequent): the pass above, which only counts the
// codes equal to a bracket's, runs instead.
template <class L>
bool bracket_pass_listed(const uint16_t* in, int32_t n, const Brackets& br, uint16_t* list, ListedCounts* out) {
  using H = typename L::H;
  using ComparableCodes = typename L::ComparableCodes;
  const ComparableCodes a1 = L::comparable(L::set1_h(br.a1)), b2 = L::comparable(L::set1_h(br.b2));
  const RangeGather<L> listed(br.a1, br.b1 - br.a1 + 1, br.a2, br.b2 - br.a2 + 1);
  uint16_t* list_end = list;
  uint16_t* const room_end = list + kListRoom;
  uint64_t lt = 0, gt = 0, in1 = 0;
  H lt_a1 = L::zero_h(), gt_b2 = L::zero_h(), count1 = L::zero_h();
  int32_t i = over_vectors<L>(
      in, n,
      [&](H raw) {
        const ComparableCodes v = L::comparable(raw);
        lt_a1 = L::count_lt(lt_a1, v, a1);
        gt_b2 = L::count_gt(gt_b2, v, b2);
        list_end = listed.add(raw, count1, list_end);
        return list_end <= room_end;  // past it, within the room's slack: stop
      },
      [&] {
        lt += L::sum_h(lt_a1);
        gt += L::sum_h(gt_b2);
        in1 += L::sum_h(count1);
        lt_a1 = gt_b2 = count1 = L::zero_h();
      });
  if (i < 0) return false;
  for (; i < n; ++i) {
    const uint32_t x = in[i];
    lt += x < br.a1;
    gt += x > br.b2;
    const bool in_first = x >= br.a1 && x <= br.b1, in_second = x >= br.a2 && x <= br.b2;
    if (in_first || in_second) {
      if (list_end == room_end) return false;
      *list_end++ = static_cast<uint16_t>(x);
      in1 += in_first;
    }
  }
  out->lt_a1 = lt;
  out->gt_b2 = gt;
  out->inside1 = static_cast<uint32_t>(in1);
  out->inside2 = static_cast<uint32_t>(list_end - list) - out->inside1;
  return true;
}

}  // namespace
}  // namespace wide
}  // namespace palvex
