// The grey window search (core/grey_window.hpp) over a lane type
// (lanes.hpp): the sample's gather, the pass over all codes, and the search
// that calls them and the selection (select.hpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/grey_window.hpp"
#include "core/palvex_core.hpp"
#include "core/wide/select.hpp"

namespace palvex {
namespace wide {
namespace {

// Step 1, the sample: out[j] = in[16 * j + offsets[j]] for j < m, where
// 16 * m codes are readable at in. kCodes samples per lane operation, which
// may read the code after its last group's (kept inside the codes by
// leaving the last block to the scalar loop).
template <class L>
void gather_sample(const uint16_t* in, uint32_t m, const uint8_t* offsets, uint16_t* out) {
  constexpr uint32_t C = L::kCodes;
  uint32_t j = 0;
  for (; j + C < m; j += C) L::store_h(out + j, L::sample_codes(in + j * kSampleGroup, offsets + j));
  for (; j < m; ++j) out[j] = in[j * kSampleGroup + offsets[j]];
}


// Step 2, the pass over all codes (core/grey_window.hpp): six compares, five
// of them counted in 16-bit lane counters, and the codes strictly inside
// either bracket (intersections of those compares) gathered into one list
// with one compress per vector. How many of the list's codes lie inside the
// first bracket, and the codes above a2, follow from the counts: with
// a1 < b1, the codes below b1 are those up to a1 and those inside; with
// a2 < b2, the codes above a2 are those inside and those from b2 up.
//
// Counts as BracketCounts says and gathers the codes strictly inside either
// bracket in one list (kListRoom + kListSlack codes of room), in the order
// met. Requires b1 <= a2: the codes of the first bracket are then all below
// those of the second. n >= 1.
template <class L>
void bracket_pass(const uint16_t* in, int32_t n, const Brackets& br, uint16_t* list, BracketCounts* out) {
  using H = typename L::H;
  using HC = typename L::HC;
  constexpr int C = L::kCodes;
  const HC a1 = L::comparable(L::set1_h(br.a1)), b1 = L::comparable(L::set1_h(br.b1));
  const HC a2 = L::comparable(L::set1_h(br.a2)), b2 = L::comparable(L::set1_h(br.b2));
  uint16_t* e = list;
  uint16_t* const end = list + kListRoom;
  BracketCounts c{};
  int32_t i = 0;
  // Lane counters hold at most one count per vector: flushed before 2^15.
  constexpr int32_t kFlush = 32767 * C;
  while (i + C <= n) {
    const int32_t stop = n - i > kFlush ? i + kFlush : n;
    H lt_a1 = L::zero_h(), gt_a1 = L::zero_h(), lt_b1 = L::zero_h();
    H gt_b2 = L::zero_h(), lt_b2 = L::zero_h();
    for (; i + C <= stop; i += C) {
      const H raw = L::load_h(in + i);
      const HC v = L::comparable(raw);
      const auto above_a1 = L::gt_u16(v, a1), below_b1 = L::lt_u16(v, b1);
      const auto above_a2 = L::gt_u16(v, a2), below_b2 = L::lt_u16(v, b2);
      lt_a1 = L::count(lt_a1, L::lt_u16(v, a1));
      gt_a1 = L::count(gt_a1, above_a1);
      lt_b1 = L::count(lt_b1, below_b1);
      gt_b2 = L::count(gt_b2, L::gt_u16(v, b2));
      lt_b2 = L::count(lt_b2, below_b2);
      const auto inside = L::or_hm(L::and_hm(above_a1, below_b1), L::and_hm(above_a2, below_b2));
      e = L::compress_store(e, inside, raw);
      // A list past its room keeps its end there (the room has a vector of slack).
      if (e > end) {
        c.overflow = true;
        e = end;
      }
    }
    c.lt_a1 += L::sum_h(lt_a1);
    c.gt_a1 += L::sum_h(gt_a1);
    c.lt_b1 += L::sum_h(lt_b1);
    c.gt_b2 += L::sum_h(gt_b2);
    c.lt_b2 += L::sum_h(lt_b2);
  }
  if (c.overflow) {  // the search falls back: nothing more is needed
    *out = c;
    return;
  }
  const uint64_t counted = static_cast<uint64_t>(i);
  const uint32_t listed = static_cast<uint32_t>(e - list);
  c.inside1 = br.a1 < br.b1 ? static_cast<uint32_t>(c.lt_b1 - (counted - c.gt_a1)) : 0;
  c.inside2 = listed - c.inside1;
  c.gt_a2 = br.a2 < br.b2 ? c.inside2 + (counted - c.lt_b2) : c.gt_b2;
  bracket_pass_tail(in, i, n, br, list, &c);
  *out = c;
}


// The window of in[0, n), n >= 1 (core/grey_window.hpp): steps 1 to 3, or
// the selection among all codes when they are few, or the exact search when
// a bracket misses.
template <class L>
CodeWindow grey_window(const uint16_t* in, int32_t n) {
  const int32_t sigma = grey_sigma(n);
  if (sigma == 0) return CodeWindow{0, 65535};
  // The sample, then the gathered list; the selection's other buffer, or
  // the exact search's counts.
  alignas(64) uint16_t list[kListRoom + kListSlack];
  union Work {
    SelectScratch scratch;
    uint16_t codes[kSampleRoom + kListSlack];
  };
  alignas(64) Work work;
  uint16_t* const other = work.codes;
  const uint32_t s = static_cast<uint32_t>(sigma);
  if (static_cast<uint32_t>(n) / kSampleGroup < kLeastSample) {
    // Few codes: select among all of them.
    const uint32_t ranks[2] = {s, static_cast<uint32_t>(n) + 1 - s};
    uint16_t v[2];
    std::memcpy(list, in, static_cast<size_t>(n) * sizeof(uint16_t));
    select_codes<L>(list, other, static_cast<uint32_t>(n), ranks, 2, v);
    return CodeWindow{v[0], v[1]};
  }

  // Step 1: the brackets from the sample's order statistics.
  const uint32_t m = sample_size(n);
  if (m == static_cast<uint32_t>(n) / kSampleGroup) gather_sample<L>(in, m, kSampleOffsets.at, list);
  else spread_sample(in, n, m, list);
  uint32_t sample_at[4];
  sample_ranks(m, s, n, sample_at);
  uint16_t b[4];
  select_codes<L>(list, other, m, sample_at, 4, b);
  const Brackets br{b[0], b[1], b[2], b[3]};
  // The sample's order makes b1 <= a2 (its ranks are in order); kept as a
  // condition of the one list.
  if (br.b1 > br.a2) return grey_window_exact(in, n, work.scratch);

  // Step 2: the pass.
  BracketCounts c;
  bracket_pass<L>(in, n, br, list, &c);

  // Step 3: the ends.
  EndPlan p = plan_ends(c, br, s, n);
  if (p.miss) return grey_window_exact(in, n, work.scratch);
  if (p.k > 0) {
    uint16_t v[2];
    select_codes<L>(list, other, c.inside1 + c.inside2, p.ranks, p.k, v);
    if (p.lo_at >= 0) p.w.lo = v[p.lo_at];
    if (p.hi_at >= 0) p.w.hi = v[p.hi_at];
  }
  if (p.lo_far || p.hi_far) {
    // The codes equal to b1 and to a2 (b1 <= a2): one more pass, with
    // brackets of one code each, so nothing is gathered.
    BracketCounts e;
    bracket_pass<L>(in, n, Brackets{br.b1, br.b1, br.a2, br.a2}, other, &e);
    if (!far_ends_hold(p, e, s, n)) return grey_window_exact(in, n, work.scratch);
  }
  return p.w;
}

}  // namespace
}  // namespace wide
}  // namespace palvex
