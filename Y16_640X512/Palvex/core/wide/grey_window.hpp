// The grey window search (core/window_search.hpp) over a lane type
// (lanes.hpp), as one chain: grey_window, at the end of this header, states
// the steps in order and calls each directly:
//
//   1. the sample            take_sample (here; its layout in core/window_search.*)
//   2. the brackets          sample_brackets (here), by the selection (select.hpp)
//   3. the pass              bracket_pass_listed or bracket_pass (bracket_pass.hpp)
//   4. the ends              ends_from_listed_pass or ends_from_counting_pass (here),
//                            from the counts (core/window_search.*) and the selection
//   5. the bounded fallback  grey_window_exact (core/window_search.*)
//
// What does not depend on the vector width lies in core/window_search.* and
// calls nothing of this folder.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/window_search.hpp"
#include "core/palvex_core.hpp"
#include "core/wide/bracket_pass.hpp"
#include "core/wide/select.hpp"

namespace palvex {
namespace wide {
namespace {

// The search's memory: the sample, then the gathered list, in `list`; in
// `work`, the selection's other buffer or the exact search's counts.
struct WindowBuffers {
  alignas(64) uint16_t list[kListRoom + kListSlack];
  union {
    SelectScratch scratch;
    alignas(64) uint16_t codes[kSampleRoom + kListSlack];
  } work;
};

// ---- Step 1: the sample -------------------------------------------------------------------

// out[j] = in[16 * j + offsets[j]] for j < m, where 16 * m codes are
// readable at in. kCodes samples per lane operation, which may read the
// code after its last group's (kept inside the codes by leaving the last
// block to the scalar loop).
template <class L>
void gather_sample(const uint16_t* in, uint32_t m, const uint8_t* offsets, uint16_t* out) {
  constexpr uint32_t C = L::kCodes;
  uint32_t j = 0;
  for (; j + C < m; j += C) L::store_h(out + j, L::sample_codes(in + j * kSampleGroup, offsets + j));
  for (; j < m; ++j) out[j] = in[j * kSampleGroup + offsets[j]];
}

// The sample of in[0, n) into `sample`: one code from each group of 16, or
// from groups spread evenly when they outnumber the room. Returns its size.
template <class L>
uint32_t take_sample(const uint16_t* in, int32_t n, uint16_t* sample) {
  const uint32_t m = sample_size(n);
  if (m == static_cast<uint32_t>(n) / kSampleGroup) gather_sample<L>(in, m, kSampleOffsets.at, sample);
  else spread_sample(in, n, m, sample);
  return m;
}

// ---- Step 2: the brackets -----------------------------------------------------------------

// The brackets from the sample's m codes (overwritten, as is `other`): its
// order statistics at sample_ranks, for the clip count of n codes.
// False when they cannot be used.
template <class L>
bool sample_brackets(uint16_t* sample, uint16_t* other, uint32_t m, uint32_t clip, int32_t n, Brackets* brackets) {
  uint32_t ranks[4];
  sample_ranks(m, clip, n, ranks);
  uint16_t codes[4];
  select_codes<L>(sample, other, m, ranks, 4, codes);
  *brackets = Brackets{codes[0], codes[1], codes[2], codes[3]};
  // The sample's order makes low_to <= high_from (its ranks are in order); kept as a
  // condition of the one list.
  return brackets->low_to <= brackets->high_from;
}

// Whether the brackets' four codes are distinct and in order (most frames):
// the listed pass applies.
inline bool brackets_distinct(const Brackets& b) {
  return b.low_from < b.low_to && b.low_to < b.high_from && b.high_from < b.high_to;
}

// ---- Steps 3 and 4: the pass and the ends -------------------------------------------------

// How steps 3 and 4 ended.
enum class Ends {
  kFound,          // the window is known
  kCodesCoincide,  // two of the brackets' four codes coincide: the counting pass decides
  kListFull,       // the listed pass's list outgrew its room: the counting pass decides
  kMissed,         // a bracket missed its end: the exact search decides
};

// The listed pass, then each end as a rank in its list.
template <class L>
Ends ends_from_listed_pass(const uint16_t* in, int32_t n, uint32_t clip, const Brackets& brackets,
                           WindowBuffers& buffers, CodeWindow* window) {
  ListedCounts counts;
  if (!bracket_pass_listed<L>(in, n, brackets, buffers.list, &counts)) return Ends::kListFull;
  uint32_t ranks[2];
  if (!listed_ranks(counts, clip, ranks)) return Ends::kMissed;
  uint16_t ends[2];
  select_codes<L>(buffers.list, buffers.work.codes, counts.inside_low + counts.inside_high, ranks, 2, ends);
  *window = CodeWindow{ends[0], ends[1]};
  return Ends::kFound;
}

// The counting pass, then each end as plan_ends says: a code of its
// bracket, a rank in the list, or the bracket's far code, which one more
// pass (brackets of one code each, so nothing is gathered) confirms.
template <class L>
Ends ends_from_counting_pass(const uint16_t* in, int32_t n, uint32_t clip, const Brackets& brackets,
                             WindowBuffers& buffers, CodeWindow* window) {
  const BracketCounts counts = bracket_pass<L>(in, n, brackets, buffers.list);
  EndPlan plan = plan_ends(counts, brackets, clip, n);
  if (plan.miss) return Ends::kMissed;
  if (plan.rank_count > 0) {
    uint16_t selected[2];
    select_codes<L>(buffers.list, buffers.work.codes, counts.inside_low + counts.inside_high, plan.ranks,
                    plan.rank_count, selected);
    if (plan.low_rank_at >= 0) plan.window.lo = selected[plan.low_rank_at];
    if (plan.high_rank_at >= 0) plan.window.hi = selected[plan.high_rank_at];
  }
  if (plan.low_far || plan.high_far) {
    const Brackets far_codes{brackets.low_to, brackets.low_to, brackets.high_from, brackets.high_from};
    const BracketCounts far_counts = bracket_pass<L>(in, n, far_codes, buffers.work.codes);
    if (!far_ends_hold(plan, far_counts, clip, n)) return Ends::kMissed;
  }
  *window = plan.window;
  return Ends::kFound;
}

// ---- The search ---------------------------------------------------------------------------

// Few codes (fewer groups than kLeastSample, at most kListRoom codes): both
// ends selected among all of them.
template <class L>
CodeWindow window_among_all(const uint16_t* in, int32_t n, uint32_t clip, WindowBuffers& buffers) {
  const uint32_t ranks[2] = {clip, static_cast<uint32_t>(n) + 1 - clip};
  uint16_t ends[2];
  std::memcpy(buffers.list, in, static_cast<size_t>(n) * sizeof(uint16_t));
  select_codes<L>(buffers.list, buffers.work.codes, static_cast<uint32_t>(n), ranks, 2, ends);
  return CodeWindow{ends[0], ends[1]};
}

// The window of in[0, n), n >= 1 (core/window_search.hpp).
template <class L>
CodeWindow grey_window(const uint16_t* in, int32_t n) {
  if (grey_clip_count(n) == 0) return CodeWindow{0, 65535};
  const uint32_t clip = static_cast<uint32_t>(grey_clip_count(n));
  WindowBuffers buffers;
  if (static_cast<uint32_t>(n) / kSampleGroup < kLeastSample) {
    // Too few groups for a sample: the selection among all codes where they
    // fit the list's room, else the exact search.
    if (static_cast<uint32_t>(n) <= kListRoom) return window_among_all<L>(in, n, clip, buffers);
    return grey_window_exact(in, n, buffers.work.scratch);
  }

  // 1. The sample.
  const uint32_t m = take_sample<L>(in, n, buffers.list);
  // 2. The brackets.
  Brackets brackets;
  Ends ends = Ends::kMissed;
  CodeWindow window{};
  if (sample_brackets<L>(buffers.list, buffers.work.codes, m, clip, n, &brackets)) {
    // 3 and 4. The pass and the ends: the listed pass on most frames, the
    // counting pass when two codes coincide or the list outgrows its room.
    ends = brackets_distinct(brackets) ? ends_from_listed_pass<L>(in, n, clip, brackets, buffers, &window)
                                       : Ends::kCodesCoincide;
    if (ends == Ends::kCodesCoincide || ends == Ends::kListFull)
      ends = ends_from_counting_pass<L>(in, n, clip, brackets, buffers, &window);
  }
  // 5. The bounded fallback: the exact search over all codes.
  if (ends == Ends::kMissed) return grey_window_exact(in, n, buffers.work.scratch);
  return window;
}

}  // namespace
}  // namespace wide
}  // namespace palvex
