// The window search of the grey mapping: the clip-th smallest and the
// clip-th largest code of a frame (clip, the clip count, is 5 % of the
// codes: grey_clip_count), the two ends between which the codes are
// stretched.
//
// The straightforward search counts every code in a 65,536-entry histogram
// and walks it from both ends (the portable path, portable.cpp). The wide
// paths' search (wide/grey_window.hpp) costs about the same on any frame,
// whatever its codes:
//
// 1. The sample. One code from each group of 16, at an offset that a fixed
//    pseudo-random sequence picks per group (so that no ordinary layout of
//    the codes, a stride or a ramp, lines up with the sample).
// 2. The brackets. The sample's order statistics a few standard deviations
//    below and above each end's expected rank give a bracket of two codes
//    around each end; by the concentration of sample quantiles this holds
//    for any distribution of the codes, with a miss about once in 10^8
//    frames.
// 3. The pass over all codes, in vector registers. When the brackets' four
//    codes are distinct and in order (most frames), the codes of either
//    bracket, its two codes included, are gathered into a list and only
//    those below the low bracket and above the high one are counted. When
//    two coincide, or that list outgrows its room (a frequent code at a
//    bracket), the pass counts how many codes lie below, on and above each
//    bracket's two codes and gathers only the codes strictly inside, so a
//    frame of one or two codes (or of a narrow band) costs no more than any
//    other. Either list is bounded in number by the brackets' width in ranks.
// 4. The ends. Each is a rank within the list, or an end of its bracket,
//    found by the selection.
// 5. The bounded fallback. When a bracket misses, the exact search by
//    select_ranks over all codes runs instead (two counting passes).
// Too few codes for a sample: the selection among all of them, or the
// exact search when they outnumber the list's room.
//
// The wide template (wide/grey_window.hpp) states these steps in order.
// This header holds the parts that do not depend on the vector width, which
// call nothing above them: the exact search, the sample's layout and ranks
// (step 1 and 2), what the counts of step 3 say about each end (step 4), and
// the counting pass's scalar tail.
#pragma once

#include <cstdint>

namespace palvex {

struct CodeWindow {
  int32_t lo;
  int32_t hi;
};

// Scratch memory of select_ranks.
inline constexpr int kMaxRanks = 4;
struct SelectScratch {
  uint32_t counts[(kMaxRanks + 1) * 2 * 256];
};

// values[j] = the code of 1-based rank ranks[j] (1 <= ranks[j] <= n) among
// codes[0, n), for j < k <= kMaxRanks. Two counting passes: the high bytes,
// then the low bytes of the codes in the buckets that hold the ranks; each
// counts into two tables taken in turn, so that runs of one code do not
// queue on one counter.
void select_ranks(const uint16_t* codes, uint32_t n, const uint32_t* ranks, int k, uint16_t* values,
                  SelectScratch& scratch);

// The window by select_ranks over all codes (no sample); what the sampled
// search falls back to.
CodeWindow grey_window_exact(const uint16_t* in, int32_t n, SelectScratch& scratch);

// ---- Steps 1 and 2: the sample and its ranks ------------------------------------------

// The sample takes, from the j-th group of 16 codes it visits, the code at
// kSampleOffsets[j] = grey_sample_offset(j): the top four bits of a mixed
// hash of j, a fixed sequence.
inline constexpr uint32_t kSampleGroup = 16;
static inline constexpr uint32_t grey_sample_offset(uint32_t j) {
  uint32_t h = j * 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  return h >> 28;
}

// Room of the gathered list, in codes, and the room past it that a vector
// store may write into. The sample uses the same memory (it is dead once
// the brackets are known), so it holds at most kSampleRoom codes.
inline constexpr uint32_t kListRoom = 8000;
inline constexpr uint32_t kListSlack = 32;
inline constexpr uint32_t kSampleRoom = kListRoom + kListSlack;
struct SampleOffsets {
  uint8_t at[kSampleRoom];
};
extern const SampleOffsets kSampleOffsets;

// Below this many groups the sample says too little: the selection runs on
// all codes instead.
inline constexpr uint32_t kLeastSample = 512;

// How many codes the sample of n codes takes: one per group, or, when the
// groups outnumber the room, groups spread evenly over the codes (room for
// the selection's slack past the sample kept).
static inline uint32_t sample_size(int32_t n) {
  const uint32_t groups = static_cast<uint32_t>(n) / kSampleGroup;
  return groups < kSampleRoom - kListSlack ? groups : kSampleRoom - kListSlack;
}

// The sample of m groups spread evenly over n codes, when m is below the
// number of groups.
void spread_sample(const uint16_t* in, int32_t n, uint32_t m, uint16_t* sample);

// The brackets' ranks in a sample of m codes: each end's expected rank
// there, with a margin of six standard deviations of a sample quantile
// (binomial) plus two ranks on either side. Ascending.
void sample_ranks(uint32_t m, uint32_t clip, int32_t n, uint32_t ranks[4]);

// ---- Step 3: the pass ----------------------------------------------------------------

// Bracket of each end: the low end lies in [low_from, low_to], the high end
// in [high_from, high_to].
struct Brackets {
  uint32_t low_from, low_to, high_from, high_to;
};

// What the pass over all codes finds.
struct BracketCounts {
  uint64_t below_low_from, above_low_from, below_low_to;   // codes < low_from, > low_from, < low_to
  uint64_t above_high_to, below_high_to, above_high_from;  // codes > high_to, < high_to, > high_from
  uint32_t inside_low;   // codes strictly between low_from and low_to
  uint32_t inside_high;  // codes strictly between high_from and high_to
  bool overflow;         // the list outgrew kListRoom (its codes are then incomplete)
};

// The pass one code at a time, the wide passes' tail: adds codes in[i, n) to
// `c` and to the list, whose length so far is c->inside_low + c->inside_high (or
// kListRoom on overflow).
void bracket_pass_tail(const uint16_t* in, int32_t i, int32_t n, const Brackets& br, uint16_t* list, BracketCounts* c);

// What the pass that lists the brackets' own codes too finds (low_from <
// low_to < high_from < high_to; wide/grey_window.hpp).
struct ListedCounts {
  uint64_t below_low_from, above_high_to;  // codes < low_from, > high_to
  uint32_t inside_low, inside_high;        // codes in [low_from, low_to], in [high_from, high_to]
};

// ---- Step 4: the ends ----------------------------------------------------------------

// What the counts say about each end: a code of its bracket, a rank in the
// list to select, or the bracket's far code if a second pass (counting the
// codes equal to low_to and high_from) confirms enough codes there; or a miss.
struct EndPlan {
  CodeWindow window;     // the ends known from the counts
  uint32_t ranks[2];     // ranks to select in the list, ascending
  int rank_count;        // how many
  int low_rank_at, high_rank_at;      // which rank gives which end (-1: none)
  bool low_far, high_far;   // the end is low_to (high_from), if the second pass confirms it
  bool miss;             // a bracket missed its end: the exact search decides
};
EndPlan plan_ends(const BracketCounts& c, const Brackets& br, uint32_t clip, int32_t n);

// With ListedCounts, each end is a rank in the list (whose inside_low smallest
// codes are the first bracket's): ranks[0] the low end's, ranks[1] the high
// end's, ascending. False when an end lies outside its bracket (a miss).
bool listed_ranks(const ListedCounts& c, uint32_t clip, uint32_t ranks[2]);

// Whether the far ends of `p` hold, given the second pass's counts `e`
// (brackets of one code each: {low_to, low_to, high_from, high_from}).
bool far_ends_hold(const EndPlan& p, const BracketCounts& e, uint32_t clip, int32_t n);

}  // namespace palvex
