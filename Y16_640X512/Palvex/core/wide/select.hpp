// The selection of ranks among 16-bit codes over a lane type (lanes.hpp):
// the grey window search's selection, in its sample and in its list.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/window_search.hpp"
#include "core/wide/select_passes.hpp"

namespace palvex {
namespace wide {
namespace {

// Selection by brackets. Each round takes a few dozen picks spread over the
// codes, sorts them, and brackets each wanted rank between two picks a few
// standard deviations of a sample quantile below and above the pick where
// the rank is expected. One pass in vector registers then gathers the codes
// inside the bracket into the other buffer with compress stores and counts
// the codes below it; the codes gathered are selected in the same way, until
// they are few enough to sort outright (sort_small). The counts say where
// each rank lies: inside (its rank among the gathered codes follows), or in
// a gap below or above (rare: the picks misled), which one more pass
// gathers whole, holding the rank for certain. A bracket or gap of one code
// gives its rank at once; so does a part of one code.
//
// Ranks far apart (the grey window's two ends) are selected apart: each
// group of ranks whose brackets overlap gathers its own codes in its own
// pass, so that every later round spends its picks on one group. Ranks of
// one group whose bracket would keep most codes, or one rank whose bracket
// keeps all (codes few values apart), are split at a pick between them
// instead, in one pass keeping both sides.
//
// A round that keeps more than 7/8 of its codes (picks that do not
// represent the codes, from a layout made against them) counts as poor;
// after kPoorRounds, or kMaxRounds rounds in all, the codes left go to
// select_ranks (two counting passes). So the cost is bounded by a few passes
// over the codes on any input.
//
// In the code, select_codes keeps the parts still to select in on a short
// list (PendingParts: each holds ranks of its own, so there are never more
// than kMaxRanks) and runs one round on the latest (select_round): first
// the ends (select_by_sorting, select_one_value, select_by_counting), then
// step 1, the picks (take_picks); step 2, each rank's bracket
// (bracket_places, bracket_codes) and the groups (group_overlapping);
// step 3, the split (split_part) or the gathering round (GatherRound:
// gather_groups, locate_ranks, gather_gaps), which leaves the parts the
// next rounds select in on the list. The vector passes are in
// select_passes.hpp.

inline constexpr int kPoorRounds = 3;      // poor rounds before select_ranks
inline constexpr int kMaxRounds = 24;      // rounds of one part before select_ranks
// The picks of a round: 63 from 1,024 codes on, 31 from 128, else 15.
inline constexpr uint32_t kManyPicksFrom = 1024, kSomePicksFrom = 128;
// A bracket reaches kBracketDeviations standard deviations of a sample
// quantile and kBracketPicks picks beyond the rank's expected place among
// the picks: a rank lies outside it in about one round of ten, at the cost
// of one more pass.
inline constexpr float kBracketDeviations = 1.2f, kBracketPicks = 0.5f;

// The ranks still to select in one part of the codes: the code of rank
// ranks[j] among the part's codes is the caller's values[value_at[j]].
// Ascending ranks.
struct Wanted {
  uint32_t ranks[kMaxRanks];
  int value_at[kMaxRanks];
  int count;
  void add(uint32_t rank, int to) {
    ranks[count] = rank;
    value_at[count++] = to;
  }
};

// One part of the codes to select in: codes[0, count), all within
// [lowest, highest]; `other` is the buffer its next round gathers into.
// Both have count + kListSlack codes of room and are overwritten.
// poor_rounds: how many rounds on the way here kept more than 7/8 of their
// codes; rounds: how many rounds this part has gone on from its first (a
// part a round splits or gathers starts again at 0, except the one that
// carries on: the side below a split, the first part gathered).
struct Part {
  uint16_t* codes;
  uint16_t* other;
  uint32_t count;
  uint32_t lowest, highest;
  Wanted wanted;
  int poor_rounds;
  int rounds;
};

// The parts still to select in, the next on top. Each holds ranks of its
// own (a round hands each of its ranks to one part or selects it), so
// kMaxRanks places suffice. A round pushes the part to carry on with last:
// each part is selected to its end before the one pushed before it, which
// the rounds need (a part's other buffer is the codes of the part it came
// from, which its later siblings hold too; and its stores may run past its
// end into the part gathered after it).
struct PendingParts {
  Part parts[kMaxRanks];
  int count = 0;
  bool empty() const { return count == 0; }
  void push(const Part& part) { parts[count++] = part; }
  Part pop() { return parts[--count]; }
};

// Whether a round that keeps `kept` of `count` codes counts as poor.
inline bool keeps_most(uint32_t kept, uint32_t count) { return kept > count - count / 8; }

// ---- Ends of the rounds -------------------------------------------------------------------

// Few codes: sorted outright, each rank read off.
template <class L>
inline void select_by_sorting(const Part& part, uint16_t* values) {
  uint16_t sorted[kMaxPicks];
  for (uint32_t i = part.count; i % L::kCodes != 0; ++i) part.codes[i] = 65535;  // within the room past count
  sort_small<L>(part.codes, part.count, sorted);
  for (int j = 0; j < part.wanted.count; ++j)
    values[part.wanted.value_at[j]] = at_rank(sorted, part.wanted.ranks[j] - 1);
}

// A part of one code value: every rank is that code.
inline void select_one_value(const Part& part, uint16_t* values) {
  for (int j = 0; j < part.wanted.count; ++j) values[part.wanted.value_at[j]] = static_cast<uint16_t>(part.lowest);
}

// The bounded end: the part's ranks by two counting passes.
__attribute__((noinline)) inline void select_by_counting(const Part& part, uint16_t* values) {
  SelectScratch scratch;
  uint16_t found[kMaxRanks];
  select_ranks(part.codes, part.count, part.wanted.ranks, part.wanted.count, found, scratch);
  for (int j = 0; j < part.wanted.count; ++j) values[part.wanted.value_at[j]] = found[j];
}

// ---- Step 1: the picks --------------------------------------------------------------------

// A round's picks: `count` codes taken at even spacing over the part,
// sorted. Places -1 and `count` stand for the part's lowest and highest
// codes, the bounds of every bracket.
struct Picks {
  uint32_t count;
  uint32_t lowest, highest;
  uint16_t sorted[kMaxPicks];  // as sort_small leaves it: read through at_rank

  int last() const { return static_cast<int>(count) - 1; }
  uint32_t at(int place) const { return at_rank(sorted, static_cast<uint32_t>(place)); }
  uint32_t code(int place) const { return place < 0 ? lowest : place >= static_cast<int>(count) ? highest : at(place); }
  // The pick nearest a place among the picks (a real number), within 0..last.
  int nearest(float place) const {
    return place < 0.0f ? 0 : place > static_cast<float>(count) - 1.0f ? last() : static_cast<int>(place + 0.5f);
  }
};

// The picks of a round: 63 from kManyPicksFrom codes on, 31 from
// kSomePicksFrom, else 15, each the middle code of its share of the part.
template <class L>
inline void take_picks(const Part& part, Picks* picks) {
  const uint32_t n = part.count;
  const uint32_t s = n >= kManyPicksFrom ? kMaxPicks - 1 : n >= kSomePicksFrom ? 31 : 15;
  alignas(64) uint16_t taken[kMaxPicks];
  for (uint32_t v = 0; v < kMaxPicks; v += L::kCodes) L::store_h(taken + v, L::set1_h(65535));
  const uint64_t step = (static_cast<uint64_t>(n) << 16) / (2 * s);  // 16.16 fixed point
  for (uint32_t j = 0; j < s; ++j) taken[j] = part.codes[((2 * j + 1) * step) >> 16];
  picks->count = s;
  picks->lowest = part.lowest;
  picks->highest = part.highest;
  sort_small<L>(taken, s, picks->sorted);
}

// ---- Step 2: each rank's bracket ----------------------------------------------------------

// The bracket of one rank among the picks, and as codes.
struct RankBracket {
  float place;              // where the rank is expected among the picks (0-based, real)
  int lower_place;          // the pick the bracket starts at (-1: the part's lowest code)
  int upper_place;          // the pick it ends at (count: the part's highest code)
  uint32_t lower, upper;    // the bracket's codes: the rank's code lies in [lower, upper] most rounds
};

// The places: the rank's expected place among the picks, kBracketDeviations
// standard deviations of a sample quantile (binomial, of the picks' count)
// and kBracketPicks picks either side, widened out to whole picks.
inline RankBracket bracket_places(const Picks& picks, uint32_t rank, uint32_t count) {
  const float s = static_cast<float>(picks.count);
  const float f = static_cast<float>(rank) / static_cast<float>(count + 1);
  RankBracket b{};
  b.place = f * (s + 1.0f) - 1.0f;
  const float reach = kBracketDeviations * std::sqrt(s * f * (1.0f - f)) + kBracketPicks;
  const float from = b.place - reach, to = b.place + reach;  // within -s - 2 .. 2 s + 2: no overflow
  b.lower_place = from < 0.0f ? -1 : static_cast<int>(from);
  b.upper_place = to > s - 1.0f ? static_cast<int>(picks.count) : static_cast<int>(std::ceil(to));
  return b;
}

// The codes of a bracket whose places are set. One whose picks are all one
// code: that code alone (a rank beside it then lies in a gap). One that
// ends in a run of three or more equal picks not reaching the rank's place
// (a code many others share, beside the rank): without that code, which
// would otherwise stay in every later round.
inline void bracket_codes(const Picks& picks, RankBracket* b) {
  const int last = picks.last();
  const int first_pick = b->lower_place < 0 ? 0 : b->lower_place;
  const int last_pick = b->upper_place <= last ? b->upper_place : last;
  b->lower = picks.code(b->lower_place);
  b->upper = picks.code(b->upper_place);
  if (picks.at(first_pick) == picks.at(last_pick)) {
    b->lower = b->upper = picks.at(first_pick);
    return;
  }
  const uint32_t expected = picks.at(picks.nearest(b->place));
  const int upper = b->upper_place, lower = b->lower_place;
  if (upper <= last && upper >= 2 && b->upper == picks.at(upper - 2) && expected != b->upper && b->upper > b->lower)
    b->upper -= 1;
  if (lower >= 0 && lower + 2 <= last && b->lower == picks.at(lower + 2) && expected != b->lower &&
      b->lower < b->upper)
    b->lower += 1;
}

// Ranks whose brackets overlap form a group with one bracket, the union of
// theirs (its upper code carried to the group's last rank); groups lie
// apart by at least one code. group_end[g]: one past the last rank of group
// g. Returns how many groups.
inline int group_overlapping(RankBracket* b, int ranks, int group_end[kMaxRanks]) {
  int groups = 0;
  for (int j = 0; j < ranks; ++j) {
    if (j + 1 == ranks || b[j + 1].lower > b[j].upper) group_end[groups++] = j + 1;
    else if (b[j].upper > b[j + 1].upper) b[j + 1].upper = b[j].upper;
  }
  return groups;
}

// ---- Step 3a: a split instead of one bracket ----------------------------------------------

// Whether one bracket (one group) would keep most codes, its ranks far
// apart (their places more than half the picks apart), or all of them,
// the codes few values apart: then a split serves better.
inline bool split_serves_better(const Part& part, const Picks& picks, const RankBracket* b, int groups) {
  const int k = part.wanted.count;
  if (groups != 1 || b[0].lower >= b[k - 1].upper) return false;
  const bool spans = k > 1 && b[k - 1].upper_place - b[0].lower_place > static_cast<int>(picks.count) / 2;
  const bool whole = b[0].lower <= part.lowest && b[k - 1].upper >= part.highest;
  return spans || whole;
}

// The split code: at the pick between the two ranks farthest apart, or at
// the one rank's place; below the part's highest code.
inline uint32_t split_code(const Part& part, const Picks& picks, const RankBracket* b) {
  const Wanted& w = part.wanted;
  int gap = 0;
  for (int j = 1; j + 1 < w.count; ++j)
    if (w.ranks[j + 1] - w.ranks[j] > w.ranks[gap + 1] - w.ranks[gap]) gap = j;
  const float place = w.count > 1 ? (b[gap].place + b[gap + 1].place) * 0.5f : b[0].place;
  const uint32_t code = picks.at(picks.nearest(place));
  return code >= part.highest ? part.highest - 1 : code;
}

// Splits the part at split_code in one pass keeping both sides: the codes up
// to it into `other`, those above it in place. Each side that holds ranks
// goes on the list, the side above to be selected first (in `codes`, with
// `other` past the side below as its other buffer), the side below after
// it (in `other`, with `codes` as its other buffer).
template <class L>
void split_part(const Part& part, const Picks& picks, const RankBracket* b, PendingParts& pending) {
  const uint32_t at = split_code(part, picks, b);
  const uint32_t n = part.count;
  const uint32_t below = split_at<L>(part.codes, n, at, part.other);
  Wanted lower_ranks{}, upper_ranks{};
  for (int j = 0; j < part.wanted.count; ++j) {
    if (part.wanted.ranks[j] <= below) lower_ranks.add(part.wanted.ranks[j], part.wanted.value_at[j]);
    else upper_ranks.add(part.wanted.ranks[j] - below, part.wanted.value_at[j]);
  }
  if (lower_ranks.count > 0) {
    pending.push(Part{part.other, part.codes, below, part.lowest, at, lower_ranks,
                      part.poor_rounds + keeps_most(below, n), part.rounds + 1});
  }
  if (upper_ranks.count > 0) {
    pending.push(Part{part.codes, part.other + below, n - below, at + 1, part.highest, upper_ranks,
                      part.poor_rounds + keeps_most(n - below, n), lower_ranks.count > 0 ? 0 : part.rounds + 1});
  }
}

// ---- Step 3b: the brackets gathered -------------------------------------------------------

// The codes of a part within [lowest, highest] gathered at `start`
// (`inside` of them), and how many of the part's codes lie below lowest.
struct Gathered {
  uint16_t* start;
  uint32_t below, inside;
  uint32_t lowest, highest;
};

// The round that gathers: each group's bracket into the part's other buffer
// after the previous one's (the brackets are disjoint, so their codes fit),
// then each rank located in a bracket or in a gap beside one, and the parts
// that the next rounds select in.
//
// The codes of [lowest, highest] in order are gap 0, bracket 0, gap 1, ...,
// bracket g - 1, gap g. A rank in a gap (rare: the picks misled) is
// gathered with its whole gap, which holds it for certain.
template <class L>
class GatherRound {
 public:
  GatherRound(const Part& part, uint16_t* values) : part_(part), values_(values), end_(part.other) {}

  void gather_groups(const RankBracket* b, const int* group_end, int groups) {
    groups_ = groups;
    for (int g = 0, first = 0; g < groups; first = group_end[g++])
      bracket_[g] = gather(b[first].lower, b[group_end[g] - 1].upper);
  }

  // Each rank in its bracket, or noted with its gap.
  void locate_ranks() {
    int region = 0;       // 2 i: gap i; 2 i + 1: bracket i
    uint32_t before = 0;  // codes below the region
    for (int j = 0; j < part_.wanted.count; ++j) {
      const uint32_t rank = part_.wanted.ranks[j];
      const int value_at = part_.wanted.value_at[j];
      while (rank > before + region_size(region)) before += region_size(region++);
      const int i = region / 2;
      if (region & 1) {
        take(bracket_[i], rank - before, value_at);
      } else if (gap_lowest(i) == gap_highest(i)) {
        values_[value_at] = static_cast<uint16_t>(gap_lowest(i));
      } else {
        gapped_[gapped_count_++] = GapRank{rank, value_at, i};
      }
    }
  }

  // Each gap holding ranks gathered whole. The counts are over all the
  // part's codes and so are these ranks: those below the gap's gathered
  // codes or above them are 0 or 65535 (the codes never gathered).
  void gather_gaps() {
    for (int q = 0; q < gapped_count_;) {
      const int i = gapped_[q].gap;
      const Gathered g = gather(gap_lowest(i), gap_highest(i));
      for (; q < gapped_count_ && gapped_[q].gap == i; ++q) {
        const GapRank& r = gapped_[q];
        if (r.rank <= g.below) values_[r.value_at] = 0;
        else if (r.rank > g.below + g.inside) values_[r.value_at] = 65535;
        else take(g, r.rank - g.below, r.value_at);
      }
    }
  }

  // The parts the next rounds select in onto the list, the first at the
  // bottom: each is selected to its end, the last first, with the codes of
  // this round's part as its other buffer.
  void push_parts(PendingParts& pending) const {
    for (int q = 0; q < parts_; ++q) pending.push(next_[q]);
  }

 private:
  // Gathers the codes within [a, b] (kept within 1..65534: the codes 0 and
  // 65535 are only counted); a bracket of one code is only counted.
  Gathered gather(uint32_t a, uint32_t b) {
    Gathered g{end_, 0, 0, a > 0 ? a : 1, b < 65535 ? b : 65534};
    if (g.lowest == g.highest) {
      g.inside = count_bracket<L>(part_.codes, part_.count, g.lowest, g.highest, &g.below);
    } else {
      end_ = gather_bracket<L>(part_.codes, part_.count, g.lowest, g.highest, end_, &g.below);
      g.inside = static_cast<uint32_t>(end_ - g.start);
    }
    return g;
  }

  // The rank-th of the codes gathered in g: one code at once, else a rank
  // of the part the next rounds select in.
  void take(const Gathered& g, uint32_t rank, int value_at) {
    if (g.lowest == g.highest) {
      values_[value_at] = static_cast<uint16_t>(g.lowest);
      return;
    }
    if (parts_ == 0 || next_[parts_ - 1].codes != g.start) {
      const int rounds = parts_ == 0 ? part_.rounds + 1 : 0;  // the first part carries on from this one
      next_[parts_++] = Part{g.start, part_.codes, g.inside, g.lowest, g.highest, Wanted{},
                             part_.poor_rounds + keeps_most(g.inside, part_.count), rounds};
    }
    next_[parts_ - 1].wanted.add(rank, value_at);
  }

  // Gap i's codes: between the brackets beside it, or the part's bounds.
  uint32_t gap_lowest(int i) const { return i == 0 ? part_.lowest : bracket_[i - 1].highest + 1; }
  uint32_t gap_highest(int i) const { return i == groups_ ? part_.highest : bracket_[i].lowest - 1; }

  // How many codes region t holds (2 i: gap i; 2 i + 1: bracket i).
  uint32_t region_size(int t) const {
    const int i = t / 2;
    if (t & 1) return bracket_[i].inside;
    const uint32_t from = i == 0 ? 0 : bracket_[i - 1].below + bracket_[i - 1].inside;
    return (i == groups_ ? part_.count : bracket_[i].below) - from;
  }

  const Part& part_;
  uint16_t* const values_;
  uint16_t* end_;  // where the next gathering starts
  Gathered bracket_[kMaxRanks];
  int groups_ = 0;
  // A rank that lies in a gap: the caller's values[value_at] is its code.
  struct GapRank {
    uint32_t rank;
    int value_at;
    int gap;
  };
  GapRank gapped_[kMaxRanks];  // in ascending order of rank, and so of gap
  int gapped_count_ = 0;
  Part next_[kMaxRanks];
  int parts_ = 0;
};

// ---- The rounds ---------------------------------------------------------------------------

// One round on a part: the ends (few codes, one code value, or the bound on
// the rounds reached) select its ranks into values; else the picks, each
// rank's bracket, and a split or the gathering, which leave on `pending`
// the parts the next rounds select in.
template <class L>
void select_round(const Part& part, uint16_t* values, PendingParts& pending) {
  if (part.count <= kMaxPicks) return select_by_sorting<L>(part, values);
  if (part.lowest == part.highest) return select_one_value(part, values);
  if (part.poor_rounds >= kPoorRounds || part.rounds >= kMaxRounds) return select_by_counting(part, values);

  Picks picks;
  take_picks<L>(part, &picks);
  RankBracket bracket[kMaxRanks];
  for (int j = 0; j < part.wanted.count; ++j) {
    bracket[j] = bracket_places(picks, part.wanted.ranks[j], part.count);
    bracket_codes(picks, &bracket[j]);
  }
  int group_end[kMaxRanks];
  const int groups = group_overlapping(bracket, part.wanted.count, group_end);
  if (split_serves_better(part, picks, bracket, groups)) return split_part<L>(part, picks, bracket, pending);

  GatherRound<L> gathered(part, values);
  gathered.gather_groups(bracket, group_end, groups);
  gathered.locate_ranks();
  gathered.gather_gaps();
  gathered.push_parts(pending);
}

// values[j] = the code of 1-based rank ranks[j] among buf[0, n) (ranks
// ascending, 1 <= rank <= n, k <= kMaxRanks). buf and other each have
// n + kListSlack codes of room; both are overwritten. Round after round on
// the latest part the rounds leave, until none is left.
template <class L>
void select_codes(uint16_t* buf, uint16_t* other, uint32_t n, const uint32_t* ranks, int k, uint16_t* values) {
  static_assert(L::kCodes <= kListSlack, "a compress store may write a vector past the end of the gathered codes");
  Wanted wanted{};
  for (int j = 0; j < k; ++j) wanted.add(ranks[j], j);
  PendingParts pending;
  pending.push(Part{buf, other, n, 0, 65535, wanted, 0, 0});
  while (!pending.empty()) select_round<L>(pending.pop(), values, pending);
}

}  // namespace
}  // namespace wide
}  // namespace palvex
