// The model's frame step over a stack of frames read from memory: while one
// frame is computed, the next frame's voltages are brought into the caches,
// so that reading a stack costs no more than computing it, or than moving
// its bytes where those outweigh the computing.
#pragma once

#include <cstdint>

#include "kernels.hpp"

namespace palvex {

// Samples per piece of the per-sample pass: 16 KiB of voltages, and as many
// bytes of the next frame brought in after each piece.
inline constexpr int32_t kStreamPieceSamples = 4096;

// The model's frame step (model_step_on) over n >= 1 samples on table `k`,
// the same bits, while the n voltages at `next` (the following frame's
// input; null for none) are brought into the caches. The per-sample pass
// runs piece by piece, each piece followed by the prefetches of its share
// of `next`.
void model_step_streamed_on(const Kernels* k, const unsigned char* input, const unsigned char* next, float* convert,
                            uint16_t* ad, uint8_t* grey, int32_t n, int32_t brightness, int32_t contrast);

// The same without the conversion buffer: only the AD codes and the grey
// bytes are written, the conversion results of each piece going to a
// buffer of kStreamPieceSamples on the stack (no float buffer of the frame).
void model_grey_step_streamed_on(const Kernels* k, const unsigned char* input, const unsigned char* next,
                                 uint16_t* ad, uint8_t* grey, int32_t n, int32_t brightness, int32_t contrast);

// Both on the table the dispatch runs (active_kernels).
void model_step_streamed(const unsigned char* input, const unsigned char* next, float* convert, uint16_t* ad,
                         uint8_t* grey, int32_t n, int32_t brightness, int32_t contrast);
void model_grey_step_streamed(const unsigned char* input, const unsigned char* next, uint16_t* ad, uint8_t* grey,
                              int32_t n, int32_t brightness, int32_t contrast);

}  // namespace palvex
