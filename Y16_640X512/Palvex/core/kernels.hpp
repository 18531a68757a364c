// Per-ISA paths of the conversion routines.
//
// Each processor level that the library is built for provides one table of
// kernels. The dispatching entry points (map_votage_to_ad<F>, map16_to_grey8)
// pick a table once per process; tests and the fuzzer call each table
// directly to hold every path against the portable scalar one.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu.hpp"
#include "palvex_core.hpp"

namespace palvex {

using MapAdFn = void (*)(uint16_t* ad, const float* volt, float max, int32_t n);
struct WindowHint;
// `hint`: null, or what this routine learnt from the previous image of a
// sequence (read and updated; see WindowHint). It never changes a result.
using Grey8Fn = void (*)(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast,
                         WindowHint* hint);

struct Kernels {
  Isa isa;
  MapAdFn map_ad_library;  // full-scale factor 65536
  MapAdFn map_ad_model;    // full-scale factor 16383
  Grey8Fn grey8;
  // The callers guarantee non-null pointers and n >= 1 for every kernel.
};

// The table for `isa`, or nullptr when that path is not built into this
// library or this processor cannot run it.
const Kernels* kernels_for(Isa isa);

// The table the dispatching entry points use: the best one this processor
// runs, chosen on first use (a relaxed atomic pointer; no lock).
const Kernels* active_kernels();

template <int kFullScale>
inline MapAdFn map_ad_of(const Kernels* k) {
  static_assert(kFullScale == kFullScaleLibrary || kFullScale == kFullScaleModel, "unknown factor");
  return kFullScale == kFullScaleLibrary ? k->map_ad_library : k->map_ad_model;
}

// ---- Building blocks of the wide grey mapping ---------------------------------

// The ISA-specific pieces; the window search that ties them together is
// portable (map16_to_grey8_wide).
struct GreyPieces {
  // Smallest and largest code of in[0, n).
  void (*code_range)(const uint16_t* in, int32_t n, uint16_t* lo, uint16_t* hi);
  // One pass over in[0, n) for two code ranges in order, [a1, a1 + w1) and
  // [a2, a2 + w2) with a1 + w1 <= a2, w1 >= 1, w2 >= 0, w1 + w2 <=
  // kMaxCounted and a2 + w2 <= 65536: fine[j] = number of codes equal to
  // a1 + j for j < w1, fine[w1 + j] = number equal to a2 + j for j < w2 (the
  // table is overwritten); *below = number of codes < a1, *above = number of
  // codes >= a2 + w2.
  void (*range_counts)(const uint16_t* in, int32_t n, uint32_t a1, uint32_t w1, uint32_t a2, uint32_t w2,
                       uint32_t* fine, uint32_t* below, uint32_t* above);
  // out[i] = grey_byte(in[i], m) for i in [0, n).
  void (*apply)(uint8_t* out, const uint16_t* in, int32_t n, GreyMap m);
};

// Table index of a code counted by range_counts (t = code - a1, in one of
// the ranges): range 2 follows range 1 in the table, closing the gap between.
// Chosen by a mask, not a branch: codes of the two ranges come in random
// order, and a compiler turns the plain conditional into a branch.
inline uint32_t range_index(uint32_t t, uint32_t w1, uint32_t gap) {
  return t - (gap & (0u - static_cast<uint32_t>(t >= w1)));
}

// The scalar part of range_counts for codes in[i, n) that no whole vector
// covers: adds to the counts gathered so far.
inline void range_counts_tail(const uint16_t* in, int32_t i, int32_t n, uint32_t a1, uint32_t w1, uint32_t a2,
                              uint32_t w2, uint32_t* fine, uint64_t& below, uint64_t& above) {
  const uint32_t end2 = a2 + w2, gap = a2 - a1 - w1;
  for (; i < n; ++i) {
    const uint32_t c = in[i];
    below += c < a1;
    above += c >= end2;
    if (c - a1 < w1 || c - a2 < w2) ++fine[range_index(c - a1, w1, gap)];
  }
}

// The collapsing count of one range [a, a + w) for the dense way of the
// wide range_counts: the lanes equal to the "hot" code, which a register
// counts, are removed with one compare, then each further code with more
// than kDenseLanes lanes in the range is collapsed with one compare and one
// add for all its lanes and becomes the hot code. Runs of equal codes then
// never queue lane by lane on one counter. Lanes supplies the processor's
// vector type and operations on lane masks (bit j for lane j):
// Lanes::broadcast(code) and Lanes::equal(m, v, codes), the lanes of m where
// v equals codes.
template <class Lanes, int kDenseLanes>
struct HotCode {
  using Vec = typename Lanes::Vec;
  uint32_t a;
  uint32_t* fine;  // counts of codes a, a + 1, ...
  uint32_t code;
  uint32_t count;
  Vec codes;

  HotCode(uint32_t a_, uint32_t* fine_) : a(a_), fine(fine_), code(a_), count(0), codes(Lanes::broadcast(a_)) {}

  // Counts the lanes of m (all in this range) holding the hot code or any
  // code that fills more than kDenseLanes lanes; returns the lanes left.
  uint32_t collapse(uint32_t m, Vec v, const uint16_t* in) {
    const uint32_t hot = Lanes::equal(m, v, codes);
    count += static_cast<uint32_t>(__builtin_popcount(hot));
    m &= ~hot;
    while (__builtin_popcount(m) > kDenseLanes) {
      const uint32_t c = in[__builtin_ctz(m)];
      const Vec cv = Lanes::broadcast(c);
      const uint32_t eq = Lanes::equal(m, v, cv);
      m &= ~eq;
      fine[code - a] += count;
      code = c;
      count = static_cast<uint32_t>(__builtin_popcount(eq));
      codes = cv;
    }
    return m;
  }

  void finish() const {
    if (count != 0) fine[code - a] += count;  // an empty range 2 has no entry to add 0 to
  }
};

// The wide range_counts, over a per-ISA Scan built from (a1, w1, a2, w2,
// fine). scan.block<kDense>(in, i, end) classifies the whole vectors of
// in[i, end): it adds the codes below range 1 and above range 2 to
// scan.below and scan.above and gathers the codes in a range into
// scan.found .. scan.found_end, counted here after each block. Blocks are
// counted the dense way (runs of equal codes collapsed into scan.hot1 and
// scan.hot2; scan.dense_lanes: lanes in a range) after a block with more
// than kDenseLanes lanes per vector in the ranges. Blocks step by
// kStepCodes codes; the codes after the last whole step take the scalar tail.
template <class Scan, int32_t kBlockCodes, int32_t kVectorCodes, int32_t kStepCodes, int kDenseLanes>
void range_counts_by(const uint16_t* in, int32_t n, uint32_t a1, uint32_t w1, uint32_t a2, uint32_t w2,
                     uint32_t* fine, uint32_t* below1, uint32_t* above2) {
  std::memset(fine, 0, (w1 + w2) * sizeof(uint32_t));
  Scan scan(a1, w1, a2, w2, fine);
  const uint32_t gap = a2 - a1 - w1;
  const int32_t whole = n - n % kStepCodes;
  bool dense = false;
  for (int32_t i = 0; i < whole;) {
    const int32_t end = whole - i > kBlockCodes ? i + kBlockCodes : whole;
    if (dense) {
      scan.template block<true>(in, i, end);
    } else {
      scan.template block<false>(in, i, end);
    }
    for (const uint16_t* c = scan.found; c < scan.found_end; ++c) ++fine[range_index(*c - a1, w1, gap)];
    const uint32_t lanes = dense ? scan.dense_lanes : static_cast<uint32_t>(scan.found_end - scan.found);
    dense = lanes > static_cast<uint32_t>(kDenseLanes * (end - i) / kVectorCodes);
    i = end;
  }
  scan.hot1.finish();
  scan.hot2.finish();
  range_counts_tail(in, whole, n, a1, w1, a2, w2, fine, scan.below, scan.above);
  *below1 = static_cast<uint32_t>(scan.below);
  *above2 = static_cast<uint32_t>(scan.above);
}

// Widest bracket of one window end, and most codes range_counts counts in
// one call (two brackets).
inline constexpr uint32_t kMaxRange = 4096;
inline constexpr uint32_t kMaxCounted = 2 * kMaxRange;

// Window ends of the grey mapping: the sigma-th smallest and largest code,
// or the whole range for sigma 0.
struct CodeWindow {
  int32_t lo;
  int32_t hi;
};

// What one search learnt for the next image of a sequence. Consecutive images
// of a simulation are alike, so their window ends lie close together: a
// bracket of a few standard deviations of such an end (in ranks) around each
// end found is tried first, by one counting pass. A miss only costs that pass
// before the search below runs; the result is exact either way.
struct WindowHint {
  int32_t n = 0;           // codes per image it was learnt from; 0: nothing learnt
  bool one_code = false;   // the image held a single code
  uint32_t lo_a = 0, lo_w = 0;  // bracket of the low end: codes [lo_a, lo_a + lo_w)
  uint32_t hi_a = 0, hi_w = 0;  // and of the high end
};

// The search without a hint (or when the hint's bracket misses): a sample of
// every 16th code brackets each end, and one counting pass over all codes
// confirms the bracket and finds the end inside it. When a bracket misses
// (inputs unlike their sample), a 256-bucket count of the high bytes locates
// the ends and a second pass refines them. Requires n >= 1; `hint` may be null.
CodeWindow grey_window(const GreyPieces& p, const uint16_t* in, int32_t n, WindowHint* hint);

// map16_to_grey8 built from the pieces; requires non-null pointers, n >= 1.
void map16_to_grey8_wide(const GreyPieces& p, uint8_t* out, const uint16_t* in, int32_t n,
                         int32_t brightness, int32_t contrast, WindowHint* hint);

// The scalar path in the kernel table's form (it has no use for a hint).
void map16_to_grey8_scalar_entry(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness,
                                 int32_t contrast, WindowHint* hint);

// The tables each ISA source defines.
extern const Kernels kKernelsAvx2;
extern const Kernels kKernelsAvx512;

}  // namespace palvex
