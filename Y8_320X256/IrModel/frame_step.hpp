// The model's per-frame computation, shared by run and its tests.
#pragma once

#include <cstdint>

namespace zentor {

inline constexpr int32_t kFrameSamples = 81920;

// Limit and scale one input voltage to 0..16383 (conversion buffer element):
// below 0.0 (single) -> 0.0; above 3.3 (double) -> 3.3f; then
// ((double)v / 3.3) * 16383.0 rounded to single. NaN passes through.
inline float scale_sample(float v) {
  if (v < 0.0f) v = 0.0f;
  if (static_cast<double>(v) > 3.3) v = 3.3f;
  return static_cast<float>((static_cast<double>(v) / 3.3) * 16383.0);
}

// Full-scale voltage handed to the model's MapVotageToAD.
inline constexpr float kFullScaleVoltage = 3.33f;

// One frame: input voltages (raw bytes, 81,920 floats, platform order) ->
// conversion buffer -> AD buffer -> grey bytes, all 81,920 elements.
void frame_step(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey);

// The same, one sample at a time: the reference the fast path is checked against.
void frame_step_scalar(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey);

}  // namespace zentor
