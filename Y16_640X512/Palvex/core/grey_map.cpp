// The grey mapping's gain and offset, from the window and the brightness
// and contrast percentages: one computation for every path, the portable
// one (portable.cpp) and the wide ones (wide/grey8.hpp).
#include "palvex_core.hpp"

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
  // Exact (a halving): a compiler that fuses it into the subtraction below,
  // as p * 0.5 in one multiply-add, gives the same bits.
  const float q = p / 2.0f;
  const float r = 128.0f - q;
  const float contrast_factor = static_cast<float>(contrast / 100.0);
  const float c = contrast_factor * r;
  return GreyMap{k, c};
}

}  // namespace palvex
