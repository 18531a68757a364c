// Voltage to AD codes: the portable path and the dispatching entry point.
#include "kernels.hpp"

namespace palvex {

template <int kFullScale>
void map_votage_to_ad_scalar(uint16_t* ad, const float* volt, float max, int32_t n) {
  for (int32_t i = 0; i < n; ++i) ad[i] = voltage_to_code<kFullScale>(volt[i], max);
}

template <int kFullScale>
void map_votage_to_ad(uint16_t* ad, const float* volt, float max, int32_t n) {
  if (ad == nullptr || volt == nullptr || n <= 0) return;
  map_ad_of<kFullScale>(active_kernels())(ad, volt, max, n);
}

template void map_votage_to_ad_scalar<kFullScaleLibrary>(uint16_t*, const float*, float, int32_t);
template void map_votage_to_ad_scalar<kFullScaleModel>(uint16_t*, const float*, float, int32_t);
template void map_votage_to_ad<kFullScaleLibrary>(uint16_t*, const float*, float, int32_t);
template void map_votage_to_ad<kFullScaleModel>(uint16_t*, const float*, float, int32_t);

}  // namespace palvex
