#include "frame_step.hpp"

#include <cstring>

#include "core/palvex_core.hpp"

namespace zentor {

void frame_step_scalar(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey) {
  for (int32_t i = 0; i < kFrameSamples; ++i) {
    float v;
    std::memcpy(&v, input + 4 * static_cast<size_t>(i), sizeof v);
    convert[i] = scale_sample(v);
  }
  palvex::map_votage_to_ad_scalar<palvex::kFullScaleModel>(ad, convert, kFullScaleVoltage, kFrameSamples);
  palvex::map16_to_grey8_scalar(grey, ad, kFrameSamples, 100, 100);
}

void frame_step(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey) {
  frame_step_scalar(input, convert, ad, grey);
}

}  // namespace zentor
