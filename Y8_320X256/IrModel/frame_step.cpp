#include "frame_step.hpp"

#include "core/kernels.hpp"

namespace zentor {

void frame_step(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey, int32_t brightness,
                int32_t contrast) {
  palvex::model_step(input, convert, ad, grey, kFrameSamples, brightness, contrast);
}

void frame_step_scalar(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey) {
  palvex::model_step_on(&palvex::kKernelsScalar, input, convert, ad, grey, kFrameSamples, palvex::kModelBrightness,
                        palvex::kModelContrast);
}

bool frame_step_on(palvex::Isa isa, const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey) {
  const palvex::Kernels* k = palvex::kernels_for(isa);
  if (k == nullptr) return false;
  palvex::model_step_on(k, input, convert, ad, grey, kFrameSamples, palvex::kModelBrightness, palvex::kModelContrast);
  return true;
}

}  // namespace zentor
