// 16-bit codes to 8-bit grey: window from the 5 % points of the code
// histogram, then a linear stretch. Portable path and dispatching entry point.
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

CodeWindow grey_window(const GreyPieces& p, const uint16_t* in, int32_t n) {
  const int32_t sigma = grey_sigma(n);
  if (sigma == 0) return CodeWindow{0, 65535};  // both searches stop at once
  uint16_t mn = 0, mx = 0;
  p.code_range(in, n, &mn, &mx);
  // The first code reached from below (above) by a count of 1 is the smallest
  // (largest) code; with a single code every search stops on it.
  if (sigma == 1 || mn == mx) return CodeWindow{mn, mx};

  const uint32_t s = static_cast<uint32_t>(sigma);
  uint32_t bl = mn >> 8, bh = mx >> 8;  // buckets holding the window ends
  uint32_t below = 0, above = 0;        // codes under bucket bl, over bucket bh
  if (bl != bh) {
    uint32_t coarse[256];
    coarse_counts(in, n, coarse);
    // The counts add up to n >= sigma, so both walks stop inside [bl, bh].
    while (below + coarse[bl] < s) below += coarse[bl++];
    while (above + coarse[bh] < s) above += coarse[bh--];
  }
  uint32_t fine_lo[256], fine_hi[256];
  p.bucket_counts(in, n, bl, bh, fine_lo, fine_hi);
  uint32_t j = 0;
  while (below + fine_lo[j] < s) below += fine_lo[j++];
  const int32_t lo = static_cast<int32_t>(bl * 256 + j);
  j = 255;
  while (above + fine_hi[j] < s) above += fine_hi[j--];
  const int32_t hi = static_cast<int32_t>(bh * 256 + j);
  return CodeWindow{lo, hi};
}

void map16_to_grey8_wide(const GreyPieces& p, uint8_t* out, const uint16_t* in, int32_t n,
                         int32_t brightness, int32_t contrast) {
  const CodeWindow w = grey_window(p, in, n);
  p.apply(out, in, n, grey_map_params(w.lo, w.hi, brightness, contrast));
}

void map16_to_grey8(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness, int32_t contrast) {
  if (out == nullptr || in == nullptr || n <= 0) return;
  active_kernels()->grey8(out, in, n, brightness, contrast);
}

}  // namespace palvex
