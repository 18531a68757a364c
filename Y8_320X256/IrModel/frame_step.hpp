// The model's per-frame computation, shared by run and its tests.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"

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
// Chooses the fastest path once per process; identical to frame_step_scalar.
void frame_step(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey);

// The same, one sample at a time: the reference the fast path is checked against.
void frame_step_scalar(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey);

// The same on the path for `isa`; false (nothing written) when this library
// lacks that path or this processor cannot run it.
bool frame_step_on(palvex::Isa isa, const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey);

// ---- Per-sample part of the step -------------------------------------------------

// For i in [0, n): convert[i] = scale_sample(input float i) and ad[i] = the
// model's AD code of convert[i] at the full-scale voltage 3.33.
using ScaleMapFn = void (*)(const unsigned char* input, float* convert, uint16_t* ad, int32_t n);

void scale_map_scalar(const unsigned char* input, float* convert, uint16_t* ad, int32_t n);

// The path for `isa`, or nullptr as for frame_step_on.
ScaleMapFn scale_map_for(palvex::Isa isa);

// The wide paths replace the double division by 3.3 with one double
// multiplication by kScaleGain. Both results lie within a few units in the
// last place (of the double) of each other, so they round to the same float
// unless the product lies within kMidpointSlack units of a halfway point
// between two floats, or in the float subnormal range; such lanes (about one
// in 2^23, none in ordinary scenes) are recomputed with scale_sample.
inline constexpr double kScaleGain = 16383.0 / 3.3;
inline constexpr int64_t kMidpointSlack = 32;
inline constexpr uint64_t kDiscardedBits = (uint64_t{1} << 29) - 1;  // double bits a float drops
inline constexpr uint64_t kHalfway = uint64_t{1} << 28;

void scale_map_avx2(const unsigned char* input, float* convert, uint16_t* ad, int32_t n);
void scale_map_avx512(const unsigned char* input, float* convert, uint16_t* ad, int32_t n);

}  // namespace zentor
