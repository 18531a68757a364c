// The parts of the grey window search that do not depend on the vector
// width (see window_search.hpp).
#include "window_search.hpp"

#include <cmath>
#include <cstring>

#include "palvex_core.hpp"

namespace palvex {

void select_ranks(const uint16_t* codes, uint32_t n, const uint32_t* ranks, int k, uint16_t* values,
                  SelectScratch& scratch) {
  uint32_t* t = scratch.counts;
  // High bytes, two tables taken in turn.
  std::memset(t, 0, 2 * 256 * sizeof(uint32_t));
  uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    ++t[codes[i] >> 8];
    ++t[256 + (codes[i + 1] >> 8)];
  }
  if (i < n) ++t[codes[i] >> 8];
  uint32_t coarse[256];
  for (int b = 0; b < 256; ++b) coarse[b] = t[b] + t[256 + b];

  // The bucket of each rank and the rank within it; a slot of fine tables
  // per distinct bucket, the last slot for every other code. slot_base[b]:
  // where bucket b's two tables start.
  uint16_t slot_base[256];
  uint32_t bucket[kMaxRanks], within[kMaxRanks];
  int slots = 0;
  bool assigned[256] = {};
  for (int j = 0; j < k; ++j) {
    uint32_t b = 0, sum = 0;
    while (sum + coarse[b] < ranks[j]) sum += coarse[b++];
    bucket[j] = b;
    within[j] = ranks[j] - sum;
    if (!assigned[b]) {
      assigned[b] = true;
      slot_base[b] = static_cast<uint16_t>(slots++ * 512);
    }
  }
  for (int b = 0; b < 256; ++b)
    if (!assigned[b]) slot_base[b] = static_cast<uint16_t>(slots * 512);

  // Low bytes of the codes in those buckets, again two tables in turn.
  std::memset(t, 0, static_cast<size_t>(slots + 1) * 512 * sizeof(uint32_t));
  i = 0;
  for (; i + 2 <= n; i += 2) {
    const uint32_t c0 = codes[i], c1 = codes[i + 1];
    ++t[slot_base[c0 >> 8] + (c0 & 255)];
    ++t[slot_base[c1 >> 8] + 256 + (c1 & 255)];
  }
  if (i < n) ++t[slot_base[codes[i] >> 8] + (codes[i] & 255)];

  for (int j = 0; j < k; ++j) {
    const uint32_t* f = t + slot_base[bucket[j]];
    uint32_t low = 0, sum = 0;
    for (;; ++low) {
      const uint32_t here = f[low] + f[256 + low];
      if (sum + here >= within[j]) break;
      sum += here;
    }
    values[j] = static_cast<uint16_t>(bucket[j] * 256 + low);
  }
}

CodeWindow grey_window_exact(const uint16_t* in, int32_t n, SelectScratch& scratch) {
  const int32_t clip = grey_clip_count(n);
  if (clip == 0) return CodeWindow{0, 65535};  // both searches stop at once
  // The low search stops at the clip-th smallest code, the high search at
  // the clip-th largest, the (n + 1 - clip)-th smallest.
  const uint32_t ranks[2] = {static_cast<uint32_t>(clip), static_cast<uint32_t>(n + 1 - clip)};
  uint16_t v[2];
  select_ranks(in, static_cast<uint32_t>(n), ranks, 2, v, scratch);
  return CodeWindow{v[0], v[1]};
}

// grey_sample_offset of every sample index, computed once at compile time.
namespace {
constexpr SampleOffsets make_offsets() {
  SampleOffsets o{};
  for (uint32_t j = 0; j < kSampleRoom; ++j) o.at[j] = static_cast<uint8_t>(grey_sample_offset(j));
  return o;
}
}  // namespace
constexpr SampleOffsets kSampleOffsets = make_offsets();

void spread_sample(const uint16_t* in, int32_t n, uint32_t m, uint16_t* sample) {
  const uint32_t groups = static_cast<uint32_t>(n) / kSampleGroup;
  const uint64_t step = (static_cast<uint64_t>(groups) << 16) / m;  // groups per sampled group, 16.16 fixed point
  for (uint32_t j = 0; j < m; ++j)
    sample[j] = in[static_cast<uint32_t>((j * step) >> 16) * kSampleGroup + kSampleOffsets.at[j]];
}

void sample_ranks(uint32_t m, uint32_t clip, int32_t n, uint32_t ranks[4]) {
  const double p = static_cast<double>(clip) / n;
  const uint32_t margin = static_cast<uint32_t>(6.0 * std::sqrt(m * p * (1.0 - p))) + 2;
  const uint32_t centre = static_cast<uint32_t>(static_cast<uint64_t>(clip) * m / static_cast<uint32_t>(n));
  const uint32_t r1 = centre > margin ? centre - margin : 1;
  const uint32_t r2 = centre + margin + 1 < m ? centre + margin + 1 : m;
  ranks[0] = r1;
  ranks[1] = r2;
  ranks[2] = m + 1 - r2;
  ranks[3] = m + 1 - r1;
}

void bracket_pass_tail(const uint16_t* in, int32_t i, int32_t n, const Brackets& br, uint16_t* list, BracketCounts* c) {
  for (; i < n; ++i) {
    const uint32_t x = in[i];
    c->below_low_from += x < br.low_from;
    c->above_low_from += x > br.low_from;
    c->below_low_to += x < br.low_to;
    c->above_high_to += x > br.high_to;
    c->below_high_to += x < br.high_to;
    c->above_high_from += x > br.high_from;
    const bool in1 = x > br.low_from && x < br.low_to, in2 = x > br.high_from && x < br.high_to;
    if (in1 || in2) {
      const uint32_t at = c->inside_low + c->inside_high;
      if (at < kListRoom) list[at] = static_cast<uint16_t>(x);
      else c->overflow = true;
      c->inside_low += in1;
      c->inside_high += in2;
    }
  }
}

EndPlan plan_ends(const BracketCounts& c, const Brackets& br, uint32_t clip, int32_t n) {
  EndPlan p{};
  p.low_rank_at = p.high_rank_at = -1;
  const uint64_t s = clip, total = static_cast<uint64_t>(n);
  // Fewer than clip codes below the low bracket and above the high one:
  // else a bracket missed its end.
  if (c.overflow || c.below_low_from >= s || c.above_high_to >= s) {
    p.miss = true;
    return p;
  }
  // Each end is a code of its bracket, or a rank among the list's codes
  // (those of the first bracket are the list's c.inside_low smallest), or, past
  // both, the bracket's far code if enough codes equal it.
  const uint64_t up_to_low_from = total - c.above_low_from;  // codes <= low_from
  if (s <= up_to_low_from) {
    p.window.lo = static_cast<int32_t>(br.low_from);
  } else if (s <= c.below_low_to) {
    p.low_rank_at = p.rank_count;
    p.ranks[p.rank_count++] = static_cast<uint32_t>(s - up_to_low_from);
  } else {
    p.window.lo = static_cast<int32_t>(br.low_to);
    p.low_far = true;
  }
  const uint64_t from_high_to = total - c.below_high_to;  // codes >= high_to
  if (s <= from_high_to) {
    p.window.hi = static_cast<int32_t>(br.high_to);
  } else if (s <= c.above_high_from) {
    // The (s - from_high_to)-th largest of the second bracket's codes.
    p.high_rank_at = p.rank_count;
    p.ranks[p.rank_count++] = static_cast<uint32_t>(c.inside_low + c.inside_high + 1 - (s - from_high_to));
  } else {
    p.window.hi = static_cast<int32_t>(br.high_from);
    p.high_far = true;
  }
  return p;
}

bool listed_ranks(const ListedCounts& c, uint32_t clip, uint32_t ranks[2]) {
  const uint64_t s = clip;
  // The low end is the clip-th smallest code: inside the first bracket
  // when fewer than clip codes lie below it and at least clip up to it.
  if (c.below_low_from >= s || c.below_low_from + c.inside_low < s) return false;
  // The high end is the clip-th largest: likewise from above.
  if (c.above_high_to >= s || c.above_high_to + c.inside_high < s) return false;
  ranks[0] = static_cast<uint32_t>(s - c.below_low_from);
  ranks[1] = static_cast<uint32_t>(c.inside_low + c.inside_high + 1 - (s - c.above_high_to));
  return true;
}

bool far_ends_hold(const EndPlan& p, const BracketCounts& e, uint32_t clip, int32_t n) {
  const uint64_t total = static_cast<uint64_t>(n);
  const bool low_holds = !p.low_far || total - e.above_low_from >= clip;  // codes <= low_to
  const bool high_holds = !p.high_far || total - e.below_high_to >= clip;  // codes >= high_from
  return low_holds && high_holds;
}

}  // namespace palvex
