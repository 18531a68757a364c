// The camera's frame step: one function takes a frame through the core, for
// every front end of the model (the plug-in's run, the FMU, the Python
// package, simhost's checks, the benchmark and the tests).
#pragma once

#include <cstdint>

#include "IrModel.h"
#include "core/kernels.hpp"

namespace zentor {

// The frame's geometry (IrModel.h): 320 columns by 256 rows, handled as one
// flat sequence of samples.
inline constexpr int32_t kFrameWidth = IRMODEL_FRAME_WIDTH;
inline constexpr int32_t kFrameHeight = IRMODEL_FRAME_HEIGHT;
inline constexpr int32_t kFrameSamples = IRMODEL_FRAME_SAMPLES;

// Brightness and contrast of the model's grey mapping, in percent.
inline constexpr int32_t kModelBrightness = 100;
inline constexpr int32_t kModelContrast = 100;

// Samples per piece of the per-sample pass where the step fetches the next
// frame ahead or keeps no scaled buffer: 16 KiB of voltages.
inline constexpr int32_t kPieceSamples = 4096;

// One step of the camera over `samples` >= 1 samples (a frame: kFrameSamples):
// input voltages (raw bytes, platform order, any alignment) -> scaled buffer
// (limited to 0..3.3 V and scaled to 0..16383) -> AD codes -> grey bytes,
// `brightness` and `contrast` being the grey mapping's percentages.
//
// - `kernels`: the table of the processor level to run (palvex::kernels_for);
//   null: the level the dispatch runs (palvex::active_kernels).
// - `next`: the following frame's `samples` voltages, brought into the
//   caches while this one is computed (the per-sample pass then runs piece
//   by piece, each piece followed by its share of `next`); null for none.
// - `scaled`: null keeps no scaled buffer of the frame (each piece's goes to
//   the stack); the AD codes and the grey bytes are the same.
//
// The step runs in the routines' own floating-point environment and gives
// the caller's back. Stateless: any number of frames may be stepped at
// once, on any threads, into separate buffers. The same bits on every level
// and with or without `next` and `scaled`.
void frame_step(const palvex::Kernels* kernels, const unsigned char* input, const unsigned char* next, float* scaled,
                uint16_t* ad, uint8_t* grey, int32_t samples = kFrameSamples, int32_t brightness = kModelBrightness,
                int32_t contrast = kModelContrast);

}  // namespace zentor
