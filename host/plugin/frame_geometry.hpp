// The frame as simhost hands it to the plug-in and takes it back: 320 x 256
// samples, float32 volts in, one 8-bit grey value per sample out.
#pragma once

#include <cstddef>

#include "IrModel.h"

namespace simhost {

inline constexpr int kFrameWidth = IRMODEL_FRAME_WIDTH;                     // 320
inline constexpr int kFrameHeight = IRMODEL_FRAME_HEIGHT;                   // 256
inline constexpr std::size_t kFrameSamples = IRMODEL_FRAME_SAMPLES;        // 81,920
inline constexpr std::size_t kInputFrameBytes = IRMODEL_INPUT_FRAME_BYTES;  // 327,680
inline constexpr std::size_t kGreyFrameBytes = IRMODEL_OUTPUT_FRAME_BYTES;  // 81,920

}  // namespace simhost
