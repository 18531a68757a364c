// 16-bit codes to 8-bit grey: window from the 5 % points of the code
// histogram, then a linear stretch. Portable path and dispatching entry point.
#include <cmath>
#include <cstring>

#include "kernels.hpp"

namespace palvex {

GreyMap grey_map_params(int32_t lo, int32_t hi, int32_t brightness, int32_t contrast) {
  if (brightness > 100) brightness = 100;
  if (brightness < 0) brightness = 0;
  if (contrast > 100) contrast = 100;
  if (contrast < 0) contrast = 0;
  const int32_t w = hi - lo + 1;
  const float width_factor = static_cast<float>(256.0 / static_cast<double>(w));
  const float bright_factor = static_cast<float>(brightness / 100.0);
  const float k = bright_factor * width_factor;
  const float centre = static_cast<float>(lo + hi);
  const float p = centre * k;
  const float q = p / 2.0f;
  const float r = 128.0f - q;
  const float contrast_factor = static_cast<float>(contrast / 100.0);
  const float c = contrast_factor * r;
  return GreyMap{k, c};
}

void map16_to_grey8_scalar(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness,
                           int32_t contrast) {
  if (out == nullptr || in == nullptr || n <= 0) return;
  int32_t hist[65536];
  std::memset(hist, 0, sizeof hist);
  for (int32_t i = 0; i < n; ++i) ++hist[in[i]];
  const int32_t sigma = grey_sigma(n);

  int32_t lo = 0, hi = 0, sum = 0;
  for (int32_t c = 0; c <= 65535; ++c) {
    sum += hist[c];
    if (sum >= sigma) {
      lo = c;
      break;
    }
  }
  sum = 0;
  for (int32_t c = 65535; c >= 0; --c) {
    sum += hist[c];
    if (sum >= sigma) {
      hi = c;
      break;
    }
  }

  const GreyMap m = grey_map_params(lo, hi, brightness, contrast);
  for (int32_t i = 0; i < n; ++i) out[i] = grey_byte(in[i], m);
}

namespace {

// coarse[b] = number of codes whose high byte is b. Eight interleaved tables
// (8 KiB) keep runs of equal codes from serialising on one counter.
void coarse_counts(const uint16_t* in, int32_t n, uint32_t* coarse) {
  uint32_t t[8][256];
  std::memset(t, 0, sizeof t);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    ++t[0][in[i] >> 8];
    ++t[1][in[i + 1] >> 8];
    ++t[2][in[i + 2] >> 8];
    ++t[3][in[i + 3] >> 8];
    ++t[4][in[i + 4] >> 8];
    ++t[5][in[i + 5] >> 8];
    ++t[6][in[i + 6] >> 8];
    ++t[7][in[i + 7] >> 8];
  }
  for (; i < n; ++i) ++t[0][in[i] >> 8];
  for (int b = 0; b < 256; ++b)
    coarse[b] = t[0][b] + t[1][b] + t[2][b] + t[3][b] + t[4][b] + t[5][b] + t[6][b] + t[7][b];
}

}  // namespace

namespace {

// Sum of the 8 counts at f.
inline uint32_t sum8(const uint32_t* f) { return (f[0] + f[1]) + (f[2] + f[3]) + ((f[4] + f[5]) + (f[6] + f[7])); }

// Walks from code a upward through fine counts (codes a, a + 1, ... of a
// table of w), adding to `sum` (the count of codes below a); returns the
// first code at which the sum reaches s. The caller knows that it does
// within the table. Whole groups of 8 counts are skipped first: the end
// usually lies hundreds of counts in.
int32_t walk_up(const uint32_t* fine, uint32_t a, uint32_t w, uint32_t sum, uint32_t s) {
  uint32_t j = 0;
  for (uint32_t group; j + 8 <= w && sum + (group = sum8(fine + j)) < s; j += 8) sum += group;
  while (sum + fine[j] < s) sum += fine[j++];
  return static_cast<int32_t>(a + j);
}

// The same downward from the top of the table.
int32_t walk_down(const uint32_t* fine, uint32_t a, uint32_t w, uint32_t sum, uint32_t s) {
  uint32_t j = w;  // counts j .. w - 1 added so far
  for (uint32_t group; j >= 8 && sum + (group = sum8(fine + j - 8)) < s; j -= 8) sum += group;
  --j;
  while (sum + fine[j] < s) sum += fine[j--];
  return static_cast<int32_t>(a + j);
}

// Sum of a table of w counts.
uint32_t total(const uint32_t* fine, uint32_t w) {
  uint32_t sum = 0;
  for (uint32_t j = 0; j < w; ++j) sum += fine[j];
  return sum;
}

// Bracket of about `reach` ranks on each side of `end`, in codes, where a
// bracket of `w` codes around it held `count` codes.
void bracket_around(int32_t end, uint64_t reach, uint32_t w, uint32_t count, uint32_t* a, uint32_t* width) {
  constexpr int64_t kLeast = 8, kMost = kMaxRange / 2 - 1;
  int64_t half = static_cast<int64_t>(reach * w / (count == 0 ? 1 : count)) + 1;
  half = half < kLeast ? kLeast : (half > kMost ? kMost : half);
  const int64_t first = end - half < 0 ? 0 : end - half;
  const int64_t last = end + half > 65535 ? 65535 : end + half;
  *a = static_cast<uint32_t>(first);
  *width = static_cast<uint32_t>(last - first + 1);
}

// Records brackets around the ends just found for the next image: four
// standard deviations of the difference between two images' sigma-th codes
// in rank (about sqrt(2 sigma)), converted to codes through the density of
// codes around each end (`lo_count` codes in `lo_w` codes, and the same at
// the high end).
void learn(WindowHint* hint, int32_t n, uint32_t s, CodeWindow w, uint32_t lo_w, uint32_t lo_count, uint32_t hi_w,
           uint32_t hi_count) {
  if (hint == nullptr) return;
  const uint64_t reach = 4 * static_cast<uint64_t>(std::sqrt(2.0 * s)) + 8;
  hint->n = n;
  hint->one_code = false;
  bracket_around(w.lo, reach, lo_w, lo_count, &hint->lo_a, &hint->lo_w);
  bracket_around(w.hi, reach, hi_w, hi_count, &hint->hi_a, &hint->hi_w);
}

CodeWindow one_code(WindowHint* hint, int32_t n, uint16_t code) {
  if (hint != nullptr) {
    hint->n = n;
    hint->one_code = true;
  }
  return CodeWindow{code, code};
}

// One counting pass over the two brackets (one per window end). The low
// end's table starts at lo_a with `below` codes under it; the high end's
// ends at hi_a + hi_w - 1 with `above` codes over it. Brackets that overlap
// are counted as their union, which both ends then search.
struct Counted {
  const uint32_t* lo_fine;
  uint32_t lo_a, lo_w;
  const uint32_t* hi_fine;
  uint32_t hi_a, hi_w;
  uint32_t below, above;
};

// False (nothing counted) when the union of overlapping brackets is wider
// than one pass counts.
bool count_brackets(const GreyPieces& p, const uint16_t* in, int32_t n, uint32_t lo_a, uint32_t lo_w, uint32_t hi_a,
                    uint32_t hi_w, uint32_t* fine, Counted* c) {
  if (lo_a + lo_w <= hi_a) {
    p.range_counts(in, n, lo_a, lo_w, hi_a, hi_w, fine, &c->below, &c->above);
    c->lo_fine = fine;
    c->hi_fine = fine + lo_w;
    c->lo_a = lo_a;
    c->lo_w = lo_w;
    c->hi_a = hi_a;
    c->hi_w = hi_w;
    return true;
  }
  const uint32_t a = lo_a < hi_a ? lo_a : hi_a;
  const uint32_t e = lo_a + lo_w > hi_a + hi_w ? lo_a + lo_w : hi_a + hi_w;
  if (e - a > kMaxCounted) return false;
  p.range_counts(in, n, a, e - a, e, 0, fine, &c->below, &c->above);
  c->lo_fine = c->hi_fine = fine;
  c->lo_a = c->hi_a = a;
  c->lo_w = c->hi_w = e - a;
  return true;
}

// Counts the codes of the two brackets in one pass; when each end lies in
// its bracket (fewer than s codes beyond its near side, at least s up to
// its far side), finds both ends, learns the hint and returns true.
bool ends_in_brackets(const GreyPieces& p, const uint16_t* in, int32_t n, uint32_t s, uint32_t lo_a, uint32_t lo_w,
                      uint32_t hi_a, uint32_t hi_w, uint32_t* fine, CodeWindow* w, WindowHint* hint) {
  Counted c;
  if (!count_brackets(p, in, n, lo_a, lo_w, hi_a, hi_w, fine, &c)) return false;
  const uint32_t in_lo = total(c.lo_fine, c.lo_w), in_hi = total(c.hi_fine, c.hi_w);
  if (c.below >= s || c.below + in_lo < s || c.above >= s || c.above + in_hi < s) return false;
  *w = CodeWindow{walk_up(c.lo_fine, c.lo_a, c.lo_w, c.below, s), walk_down(c.hi_fine, c.hi_a, c.hi_w, c.above, s)};
  learn(hint, n, s, *w, c.lo_w, in_lo, c.hi_w, in_hi);
  return true;
}

// Exact ends from a 256-bucket count of the high bytes, refined in the two
// buckets holding them.
CodeWindow window_by_buckets(const GreyPieces& p, const uint16_t* in, int32_t n, uint32_t s, uint16_t mn,
                             uint16_t mx, uint32_t* fine, WindowHint* hint) {
  uint32_t bl = mn >> 8, bh = mx >> 8;  // buckets holding the window ends
  uint32_t below = 0, above = 0;        // codes under bucket bl, over bucket bh
  if (bl != bh) {
    uint32_t coarse[256];
    coarse_counts(in, n, coarse);
    // The counts add up to n >= sigma, so both walks stop inside [bl, bh].
    while (below + coarse[bl] < s) below += coarse[bl++];
    while (above + coarse[bh] < s) above += coarse[bh--];
  }
  Counted c;
  count_brackets(p, in, n, bl * 256, 256, bh * 256, 256, fine, &c);  // at most 512 codes: always counted
  const CodeWindow w{walk_up(c.lo_fine, c.lo_a, c.lo_w, below, s), walk_down(c.hi_fine, c.hi_a, c.hi_w, above, s)};
  learn(hint, n, s, w, c.lo_w, total(c.lo_fine, c.lo_w), c.hi_w, total(c.hi_fine, c.hi_w));
  return w;
}

// Codes whose high byte is the bucket of sample rank r (1-based) of the
// sample's bucket counts, searched from below.
uint32_t bucket_of_rank(const uint32_t* counts, uint32_t r) {
  uint32_t b = 0, sum = 0;
  while (sum + counts[b] < r) sum += counts[b++];
  return b;
}

}  // namespace

CodeWindow grey_window(const GreyPieces& p, const uint16_t* in, int32_t n, WindowHint* hint) {
  const int32_t sigma = grey_sigma(n);
  if (sigma == 0) return CodeWindow{0, 65535};  // both searches stop at once
  uint16_t mn = 0, mx = 0;
  if (sigma == 1) {
    // The first code reached from below (above) by a count of 1 is the
    // smallest (largest) code.
    p.code_range(in, n, &mn, &mx);
    return CodeWindow{mn, mx};
  }
  const uint32_t s = static_cast<uint32_t>(sigma);
  uint32_t fine[kMaxCounted];
  CodeWindow w{0, 0};
  if (hint != nullptr && hint->n == n) {
    if (hint->one_code) {
      // With a single code every search stops on it.
      p.code_range(in, n, &mn, &mx);
      if (mn == mx) return CodeWindow{mn, mx};
    } else if (ends_in_brackets(p, in, n, s, hint->lo_a, hint->lo_w, hint->hi_a, hint->hi_w, fine, &w, hint)) {
      return w;
    }
  }

  constexpr int32_t kStride = 16;
  if (n >= 64 * kStride) {
    // Bucket counts of every 16th code; the ends' sample ranks, widened by a
    // margin of about three standard deviations of a sample quantile at a
    // frame's size (more at larger sizes); a miss only costs the fallback.
    // Four tables taken in turn, so that runs of sampled codes in one bucket
    // do not wait on one counter.
    uint32_t counts[4][256];
    std::memset(counts, 0, sizeof counts);
    uint32_t m = 0;
    for (int32_t i = 0; i < n; i += kStride, ++m) ++counts[m & 3][in[i] >> 8];
    uint32_t sample[256];
    for (int b = 0; b < 256; ++b) sample[b] = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
    const uint32_t first_bucket = bucket_of_rank(sample, 1);
    if (sample[first_bucket] == m) {
      // The whole sample in one bucket: perhaps a single code.
      p.code_range(in, n, &mn, &mx);
      if (mn == mx) return one_code(hint, n, mn);
    }
    const uint32_t centre = static_cast<uint32_t>(static_cast<uint64_t>(s) * m / static_cast<uint32_t>(n));
    const uint32_t margin = m / 160 + 12;
    const uint32_t r_first = centre > margin ? centre - margin : 1;
    const uint32_t r_last = centre + margin + 1 < m ? centre + margin + 1 : m;
    // Low end: sample ranks r_first..r_last from below; high end: the same from above.
    const uint32_t lo_a = bucket_of_rank(sample, r_first) * 256;
    const uint32_t lo_e = bucket_of_rank(sample, r_last) * 256 + 256;
    const uint32_t hi_a = bucket_of_rank(sample, m + 1 - r_last) * 256;
    const uint32_t hi_e = bucket_of_rank(sample, m + 1 - r_first) * 256 + 256;
    if (lo_e - lo_a <= kMaxRange && hi_e - hi_a <= kMaxRange &&
        ends_in_brackets(p, in, n, s, lo_a, lo_e - lo_a, hi_a, hi_e - hi_a, fine, &w, hint))
      return w;
  }
  p.code_range(in, n, &mn, &mx);
  if (mn == mx) return one_code(hint, n, mn);
  return window_by_buckets(p, in, n, s, mn, mx, fine, hint);
}

void map16_to_grey8_wide(const GreyPieces& p, uint8_t* out, const uint16_t* in, int32_t n,
                         int32_t brightness, int32_t contrast, WindowHint* hint) {
  const CodeWindow w = grey_window(p, in, n, hint);
  p.apply(out, in, n, grey_map_params(w.lo, w.hi, brightness, contrast));
}

void map16_to_grey8_scalar_entry(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness,
                                 int32_t contrast, WindowHint* /*hint*/) {
  map16_to_grey8_scalar(out, in, n, brightness, contrast);
}

void map16_to_grey8(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast) {
  if (out == nullptr || in == nullptr || n <= 0) return;
  active_kernels()->grey8(out, in, n, brightness, contrast, nullptr);
}

}  // namespace palvex
