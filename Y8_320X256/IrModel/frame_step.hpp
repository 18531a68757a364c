// The model's per-frame computation, shared by run, the tests and every
// other front end of the model.
#pragma once

#include <cstdint>

#include "IrModel.h"
#include "core/cpu.hpp"
#include "core/model_constants.hpp"

namespace zentor {

// The frame's geometry (IrModel.h): 320 columns by 256 rows, handled as one
// flat sequence of samples.
inline constexpr int32_t kFrameWidth = IRMODEL_FRAME_WIDTH;
inline constexpr int32_t kFrameHeight = IRMODEL_FRAME_HEIGHT;
inline constexpr int32_t kFrameSamples = IRMODEL_FRAME_SAMPLES;

// One frame: input voltages (raw bytes, 81,920 floats, platform order) ->
// conversion buffer -> AD buffer -> grey bytes, all 81,920 elements, on the
// fastest path this processor has, in the routines' own floating-point
// environment (the caller's is restored). `brightness` and `contrast` are
// the grey mapping's percentages (the model's run uses 100 and 100).
// Stateless: any number of frames may be stepped at once, on any threads,
// into separate buffers.
void frame_step(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey,
                int32_t brightness = palvex::kModelBrightness, int32_t contrast = palvex::kModelContrast);

// The same, one sample at a time: the reference the fast paths are checked against.
void frame_step_scalar(const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey);

// The same on the path for `isa`; false (nothing written) when this library
// lacks that path or this processor cannot run it.
bool frame_step_on(palvex::Isa isa, const unsigned char* input, float* convert, uint16_t* ad, uint8_t* grey);

}  // namespace zentor
