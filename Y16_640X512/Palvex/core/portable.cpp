// The portable paths of the routines: plain scalar code, one sample at a
// time, exactly as the routines are defined. They are the scalar table's
// kernels (for processors without a wide path) and the reference every wide
// path is held against in the tests and in `make exhaustive`.
#include <cstring>

#include "kernels.hpp"

namespace palvex {

// ---- Voltage to AD codes --------------------------------------------------------

template <int kFullScale>
void map_voltage_to_ad_scalar(uint16_t* ad, const float* volt, float max, int32_t n) {
  for (int32_t i = 0; i < n; ++i) ad[i] = voltage_to_code<kFullScale>(volt[i], max);
}

template void map_voltage_to_ad_scalar<kFullScaleLibrary>(uint16_t*, const float*, float, int32_t);
template void map_voltage_to_ad_scalar<kFullScaleModel>(uint16_t*, const float*, float, int32_t);

// ---- 16-bit codes to 8-bit grey ----------------------------------------------------

// The window from a histogram of all 65,536 codes, walked from both ends.
void map16_to_grey8_scalar(uint8_t* out, const uint16_t* in, int32_t n, int32_t brightness,
                           int32_t contrast) {
  if (out == nullptr || in == nullptr || n <= 0) return;
  int32_t hist[65536];
  std::memset(hist, 0, sizeof hist);
  for (int32_t i = 0; i < n; ++i) ++hist[in[i]];
  const int32_t clip = grey_clip_count(n);

  int32_t lo = 0, hi = 0, sum = 0;
  for (int32_t c = 0; c <= 65535; ++c) {
    sum += hist[c];
    if (sum >= clip) {
      lo = c;
      break;
    }
  }
  sum = 0;
  for (int32_t c = 65535; c >= 0; --c) {
    sum += hist[c];
    if (sum >= clip) {
      hi = c;
      break;
    }
  }

  const GreyMap m = grey_map_params(lo, hi, brightness, contrast);
  for (int32_t i = 0; i < n; ++i) out[i] = grey_byte(in[i], m);
}

// ---- The model's per-sample step ------------------------------------------------------

void limit_scale_code_scalar(const unsigned char* input, float* scaled, uint16_t* ad, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    float v;
    std::memcpy(&v, input + 4 * static_cast<size_t>(i), sizeof v);
    scaled[i] = scale_sample(v);
    ad[i] = voltage_to_code<kFullScaleModel>(scaled[i], kModelFullScaleVoltage);
  }
}

// ---- The scalar table ---------------------------------------------------------------

// Plain IEEE arithmetic: no FTZ or DAZ.
extern const Kernels kKernelsScalar = {
    Level::kScalar,
    kFpExact,
    map_voltage_to_ad_scalar<kFullScaleLibrary>,
    map_voltage_to_ad_scalar<kFullScaleModel>,
    map16_to_grey8_scalar,
    limit_scale_code_scalar,
};

}  // namespace palvex
