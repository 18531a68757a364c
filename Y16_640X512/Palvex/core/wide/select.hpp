// The selection of ranks among 16-bit codes over a lane type (lanes.hpp):
// the grey window search's selection, in its sample and in its list.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/grey_window.hpp"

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

inline constexpr uint32_t kMaxPicks = 64;  // what sort_small takes at most
inline constexpr int kPoorRounds = 3;      // poor rounds before select_ranks
inline constexpr int kMaxRounds = 24;      // rounds of one part before select_ranks
// The picks of a round: 63 from 1,024 codes on, 31 from 128, else 15.
inline constexpr uint32_t kManyPicksFrom = 1024, kSomePicksFrom = 128;
// A bracket reaches kZ standard deviations of a sample quantile and kC
// picks beyond the rank's expected place among the picks: a rank lies
// outside it in about one round of ten, at the cost of one more pass.
inline constexpr float kZ = 1.2f, kC = 0.5f;

// Codes sorted, m <= kMaxPicks: the rank of each code (how many codes lie
// below it) counted in vector lanes, and each code stored at its rank.
template <class L, uint32_t V>
inline void sort_small_vectors(const uint16_t* p, uint32_t m, uint16_t* r) {
  typename L::HC pv[V];
  typename L::H rank[V];
  for (uint32_t v = 0; v < V; ++v) {
    pv[v] = L::comparable(L::load_h(p + v * L::kCodes));
    rank[v] = L::zero_h();
  }
  for (uint32_t i = 0; i < m; ++i) {
    const typename L::HC x = L::comparable(L::set1_h(p[i]));
    for (uint32_t v = 0; v < V; ++v) rank[v] = L::count(rank[v], L::gt_u16(pv[v], x));
  }
  for (uint32_t v = 0; v < V; ++v) L::store_h(r + v * L::kCodes, rank[v]);
}

// p holds m codes and then 65535 up to a whole number of vectors (it pads
// them, ranking after every code); p[0, m) in ascending order as at_rank
// reads it is written to out.
template <class L>
inline void sort_small(const uint16_t* p, uint32_t m, uint16_t* out) {
  constexpr uint32_t C = L::kCodes;
  alignas(64) uint16_t r[kMaxPicks];
  switch ((m + C - 1) / C) {
    case 1: sort_small_vectors<L, 1>(p, m, r); break;
    case 2: sort_small_vectors<L, 2>(p, m, r); break;
    case 3: sort_small_vectors<L, (kMaxPicks / C >= 3 ? 3 : 1)>(p, m, r); break;
    default: sort_small_vectors<L, kMaxPicks / C>(p, m, r); break;
  }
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
  using HC = typename L::HC;
  constexpr uint32_t C = L::kCodes;
  const HC at_most = L::comparable(L::set1_h(p + 1)), above = L::comparable(L::set1_h(p));
  uint16_t* low = dst;
  uint16_t* high = src;
  uint32_t i = 0;
  for (; i + C <= n; i += C) {
    const H raw = L::load_h(src + i);
    const HC v = L::comparable(raw);
    low = L::compress_store(low, L::lt_u16(v, at_most), raw);
    high = L::compress_store(high, L::gt_u16(v, above), raw);
  }
  if (i < n) {
    const auto fresh = last_lanes<L>(n - i);
    const H raw = L::load_h(src + n - C);
    const HC v = L::comparable(raw);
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
  using HC = typename L::HC;
  constexpr uint32_t C = L::kCodes;
  const HC above_lo = L::comparable(L::set1_h(a - 1)), below_hi = L::comparable(L::set1_h(b + 1));
  uint32_t at_least_a = 0;
  uint32_t i = 0;
  // Lane counters hold one count per vector: summed before 2^15.
  constexpr uint32_t kBlock = 32767 * C;
  while (i + C <= n) {
    const uint32_t stop = n - i > kBlock ? i + kBlock : n;
    H ge = L::zero_h();
    for (; i + C <= stop; i += C) {
      const H raw = L::load_h(src + i);
      const HC v = L::comparable(raw);
      const auto ge_a = L::gt_u16(v, above_lo);
      ge = L::count(ge, ge_a);
      dst = L::compress_store(dst, L::and_hm(ge_a, L::lt_u16(v, below_hi)), raw);
    }
    at_least_a += static_cast<uint32_t>(L::sum_h(ge));
  }
  if (i < n) {
    const auto fresh = last_lanes<L>(n - i);
    const H raw = L::load_h(src + n - C);
    const HC v = L::comparable(raw);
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
  using HC = typename L::HC;
  constexpr uint32_t C = L::kCodes;
  const HC lo = L::comparable(L::set1_h(a)), hi = L::comparable(L::set1_h(b));
  uint32_t lt = 0, gt = 0;
  uint32_t i = 0;
  constexpr uint32_t kBlock = 32767 * C;
  while (i + C <= n) {
    const uint32_t stop = n - i > kBlock ? i + kBlock : n;
    H below_a = L::zero_h(), above_b = L::zero_h();
    for (; i + C <= stop; i += C) {
      const HC v = L::comparable(L::load_h(src + i));
      below_a = L::count(below_a, L::lt_u16(v, lo));
      above_b = L::count(above_b, L::gt_u16(v, hi));
    }
    lt += static_cast<uint32_t>(L::sum_h(below_a));
    gt += static_cast<uint32_t>(L::sum_h(above_b));
  }
  for (; i < n; ++i) {
    lt += src[i] < a;
    gt += src[i] > b;
  }
  *below = lt;
  return n - lt - gt;
}

// The ranks still to select in one part of the codes: ranks[j] among the
// part's codes gives values[at[j]].
struct Wanted {
  uint32_t ranks[kMaxRanks];
  int at[kMaxRanks];
  int k;
  void add(uint32_t rank, int to) {
    ranks[k] = rank;
    at[k++] = to;
  }
};

// The exact selection of the part's ranks by two counting passes.
__attribute__((noinline)) inline void select_by_counting(const uint16_t* src, uint32_t n, const Wanted& w,
                                                         uint16_t* values) {
  SelectScratch scratch;
  uint16_t v[kMaxRanks];
  select_ranks(src, n, w.ranks, w.k, v, scratch);
  for (int j = 0; j < w.k; ++j) values[w.at[j]] = v[j];
}

// Selects the ranks of w among src[0, n), all codes within [lo, hi]; dst
// is the other buffer. Both have n + kListSlack codes of room and are
// overwritten.
template <class L>
void select_part(uint16_t* src, uint16_t* dst, uint32_t n, uint32_t lo, uint32_t hi, Wanted w, uint16_t* values,
                 int poor) {
  constexpr uint32_t C = L::kCodes;
  static_assert(C <= kListSlack, "a compress store may write a vector past the end of the gathered codes");
  for (int round = 0;; ++round) {
    if (n <= kMaxPicks) {
      uint16_t sorted[kMaxPicks];
      for (uint32_t i = n; i % C != 0; ++i) src[i] = 65535;  // within the room past n
      sort_small<L>(src, n, sorted);
      for (int j = 0; j < w.k; ++j) values[w.at[j]] = at_rank(sorted, w.ranks[j] - 1);
      return;
    }
    if (lo == hi) {
      for (int j = 0; j < w.k; ++j) values[w.at[j]] = static_cast<uint16_t>(lo);
      return;
    }
    if (poor >= kPoorRounds || round >= kMaxRounds) {
      select_by_counting(src, n, w, values);
      return;
    }

    // The picks, sorted.
    const uint32_t s = n >= kManyPicksFrom ? kMaxPicks - 1 : n >= kSomePicksFrom ? 31 : 15;
    alignas(64) uint16_t pick[kMaxPicks];
    uint16_t sorted[kMaxPicks];
    for (uint32_t v = 0; v < kMaxPicks; v += C) L::store_h(pick + v, L::set1_h(65535));
    const uint64_t step = (static_cast<uint64_t>(n) << 16) / (2 * s);  // 16.16 fixed point
    for (uint32_t j = 0; j < s; ++j) pick[j] = src[((2 * j + 1) * step) >> 16];
    sort_small<L>(pick, s, sorted);

    // Each rank's bracket, as indices of picks (-1: the part's lowest code,
    // s: its highest): the rank's place among the picks, z standard
    // deviations of a sample quantile (and one pick) either side.
    int il[kMaxRanks] = {}, iu[kMaxRanks] = {};
    float place[kMaxRanks];
    const float fs = static_cast<float>(s);
    for (int j = 0; j < w.k; ++j) {
      const float f = static_cast<float>(w.ranks[j]) / static_cast<float>(n + 1);
      const float at = f * (fs + 1.0f) - 1.0f;
      place[j] = at;
      const float d = kZ * std::sqrt(fs * f * (1.0f - f)) + kC;
      const float l = at - d, u = at + d;  // within -fs - 2 .. 2 fs + 2: no overflow
      il[j] = l < 0.0f ? -1 : static_cast<int>(l);
      iu[j] = u > fs - 1.0f ? static_cast<int>(s) : static_cast<int>(std::ceil(u));
    }
    auto code_at = [&](int i) -> uint32_t { return i < 0 ? lo : i >= static_cast<int>(s) ? hi : at_rank(sorted, i); };
    // The brackets as codes. One whose picks are all one code: that code
    // alone (a rank beside it then lies in a gap). One that ends in a run of
    // three or more equal picks not reaching the rank's place (a code many
    // others share, beside the rank): without that code, which would
    // otherwise stay in every later round.
    uint32_t ba[kMaxRanks] = {}, bb[kMaxRanks] = {};
    const int last = static_cast<int>(s) - 1;
    for (int j = 0; j < w.k; ++j) {
      const int pl = il[j] < 0 ? 0 : il[j], pu = iu[j] <= last ? iu[j] : last;
      ba[j] = code_at(il[j]);
      bb[j] = code_at(iu[j]);
      if (at_rank(sorted, pl) == at_rank(sorted, pu)) {
        ba[j] = bb[j] = at_rank(sorted, pl);
        continue;
      }
      const int at = place[j] < 0.0f ? 0 : place[j] > fs - 1.0f ? last : static_cast<int>(place[j] + 0.5f);
      const uint32_t here = at_rank(sorted, at);
      if (iu[j] <= last && iu[j] >= 2 && bb[j] == at_rank(sorted, iu[j] - 2) && here != bb[j] && bb[j] > ba[j])
        bb[j] -= 1;
      if (il[j] >= 0 && il[j] + 2 <= last && ba[j] == at_rank(sorted, il[j] + 2) && here != ba[j] && ba[j] < bb[j])
        ba[j] += 1;
    }

    // Ranks whose brackets overlap form a group with one bracket; groups
    // lie apart by at least one code.
    int group_end[kMaxRanks];
    int groups = 0;
    for (int j = 0; j < w.k; ++j) {
      if (j + 1 == w.k || ba[j + 1] > bb[j]) group_end[groups++] = j + 1;
      else if (bb[j] > bb[j + 1]) bb[j + 1] = bb[j];
    }
    const bool spans = w.k > 1 && iu[w.k - 1] - il[0] > static_cast<int>(s) / 2;
    const bool whole = ba[0] <= lo && bb[w.k - 1] >= hi;
    if (groups == 1 && ba[0] < bb[w.k - 1] && (spans || whole)) {
      // One bracket would keep most codes (ranks far apart) or all of them
      // (few codes apart): split instead, between the two ranks farthest
      // apart or at the one rank's place, in one pass keeping both sides;
      // the side above first (in src, with dst past the side below as its
      // other buffer), then the side below (in dst, with src).
      int gap = 0;
      for (int j = 1; j + 1 < w.k; ++j)
        if (w.ranks[j + 1] - w.ranks[j] > w.ranks[gap + 1] - w.ranks[gap]) gap = j;
      const float at = w.k > 1 ? (place[gap] + place[gap + 1]) * 0.5f : place[0];
      const int mid = at < 0.0f ? 0 : at > fs - 1.0f ? static_cast<int>(s) - 1 : static_cast<int>(at + 0.5f);
      uint32_t p = at_rank(sorted, static_cast<uint32_t>(mid));
      if (p >= hi) p = hi - 1;
      const uint32_t low = split_at<L>(src, n, p, dst);
      Wanted wl, wu;
      wl.k = wu.k = 0;
      for (int j = 0; j < w.k; ++j) {
        if (w.ranks[j] <= low) wl.add(w.ranks[j], w.at[j]);
        else wu.add(w.ranks[j] - low, w.at[j]);
      }
      if (wu.k > 0 && wl.k > 0) select_part<L>(src, dst + low, n - low, p + 1, hi, wu, values, poor + (n - low > n - n / 8));
      if (wl.k > 0) {
        if (low > n - n / 8) ++poor;
        uint16_t* const t = src;
        src = dst;
        dst = t;
        n = low;
        hi = p;
        w = wl;
      } else {
        if (n - low > n - n / 8) ++poor;
        dst += low;
        n -= low;
        lo = p + 1;
        w = wu;
      }
      continue;
    }

    // Each group's bracket gathered into dst after the previous one's (the
    // brackets are disjoint, so their codes fit). A bracket of one code is
    // only counted. The codes 0 and 65535 are never gathered, only counted
    // (a bracket's ends stay within 1..65534).
    struct Gathered {
      uint16_t* start;
      uint32_t below, inside, lo, hi;
    };
    uint16_t* e = dst;
    auto gather = [&](uint32_t a, uint32_t b) {
      Gathered g{e, 0, 0, a > 0 ? a : 1, b < 65535 ? b : 65534};
      if (g.lo == g.hi) {
        g.inside = count_bracket<L>(src, n, g.lo, g.hi, &g.below);
      } else {
        e = gather_bracket<L>(src, n, g.lo, g.hi, e, &g.below);
        g.inside = static_cast<uint32_t>(e - g.start);
      }
      return g;
    };
    Gathered got[kMaxRanks];
    for (int g = 0, j0 = 0; g < groups; j0 = group_end[g++]) got[g] = gather(ba[j0], bb[group_end[g] - 1]);

    // Where each rank lies: in a gathered bracket, or in a gap beside one
    // (a rank outside its bracket, rare): the codes of [lo, hi] in order
    // are gap 0, bracket 0, gap 1, ..., bracket g - 1, gap g.
    struct Part {
      uint16_t* start;
      uint32_t n, lo, hi;
      Wanted w;
    };
    Part part[kMaxRanks];
    int parts = 0;
    auto want = [&](uint16_t* start, uint32_t count, uint32_t plo, uint32_t phi, uint32_t rank, int at) {
      if (parts == 0 || part[parts - 1].start != start) part[parts++] = Part{start, count, plo, phi, Wanted{{}, {}, 0}};
      part[parts - 1].w.add(rank, at);
    };
    uint32_t gap_rank[kMaxRanks];
    int gap_at[kMaxRanks], gap_of[kMaxRanks];
    int gapped = 0;
    {
      int region = 0;       // 2 i: gap i; 2 i + 1: bracket i
      uint32_t before = 0;  // codes below the region
      auto size = [&](int t) -> uint32_t {
        const int i = t / 2;
        if (t & 1) return got[i].inside;
        const uint32_t from = i == 0 ? 0 : got[i - 1].below + got[i - 1].inside;
        return (i == groups ? n : got[i].below) - from;
      };
      for (int j = 0; j < w.k; ++j) {
        const uint32_t r = w.ranks[j];
        while (r > before + size(region)) before += size(region++);
        const int i = region / 2;
        if (region & 1) {
          const Gathered& g = got[i];
          if (g.lo == g.hi) values[w.at[j]] = static_cast<uint16_t>(g.lo);
          else want(g.start, g.inside, g.lo, g.hi, r - before, w.at[j]);
        } else {
          const uint32_t glo = i == 0 ? lo : got[i - 1].hi + 1, ghi = i == groups ? hi : got[i].lo - 1;
          if (glo == ghi) {
            values[w.at[j]] = static_cast<uint16_t>(glo);
          } else {
            gap_rank[gapped] = r;
            gap_at[gapped] = w.at[j];
            gap_of[gapped++] = i;
          }
        }
      }
    }
    // A gap holding ranks is gathered whole: it holds them for certain.
    for (int q = 0; q < gapped;) {
      const int i = gap_of[q];
      const uint32_t glo = i == 0 ? lo : got[i - 1].hi + 1, ghi = i == groups ? hi : got[i].lo - 1;
      const Gathered g = gather(glo, ghi);
      for (; q < gapped && gap_of[q] == i; ++q) {
        // The gap's codes below g.lo or above g.hi are 0 or 65535 alone
        // (the counts are over all codes, and so are the ranks here).
        const uint32_t r = gap_rank[q];
        if (r <= g.below) values[gap_at[q]] = 0;
        else if (r > g.below + g.inside) values[gap_at[q]] = 65535;
        else if (g.lo == g.hi) values[gap_at[q]] = static_cast<uint16_t>(g.lo);
        else want(g.start, g.inside, g.lo, g.hi, r - g.below, gap_at[q]);
      }
    }
    if (parts == 0) return;
    // Each part selected with src as its other buffer, the last first (a
    // part's stores may run past its end into the next part); the first
    // here.
    for (int q = parts - 1; q > 0; --q)
      select_part<L>(part[q].start, src, part[q].n, part[q].lo, part[q].hi, part[q].w, values,
                     poor + (part[q].n > n - n / 8));
    if (part[0].n > n - n / 8) ++poor;
    dst = src;
    src = part[0].start;
    n = part[0].n;
    lo = part[0].lo;
    hi = part[0].hi;
    w = part[0].w;
  }
}

// values[j] = the code of 1-based rank ranks[j] among buf[0, n) (ranks
// ascending, 1 <= rank <= n, k <= kMaxRanks). buf and other each have
// n + kListSlack codes of room; both are overwritten.
template <class L>
void select_codes(uint16_t* buf, uint16_t* other, uint32_t n, const uint32_t* ranks, int k, uint16_t* values) {
  Wanted w;
  w.k = 0;
  for (int j = 0; j < k; ++j) w.add(ranks[j], j);
  select_part<L>(buf, other, n, 0, 65535, w, values, 0);
}


}  // namespace
}  // namespace wide
}  // namespace palvex
