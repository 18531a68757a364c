// The constants of the model's frame step, in one place: the model, the FMU,
// the benchmark and the tests take them from here. (The frame's geometry,
// which hosts need too, is part of the host interface: IRMODEL_FRAME_WIDTH,
// IRMODEL_FRAME_HEIGHT and IRMODEL_FRAME_SAMPLES in IrModel.h.)
#pragma once

#include <cstdint>

namespace palvex {

// Full-scale factors of MapVotageToAD: libPalvex's and the model's.
inline constexpr int kFullScaleLibrary = 65536;
inline constexpr int kFullScaleModel = 16383;

// Upper voltage limit of a sample, compared in double; a sample above it
// becomes the same constant rounded to single. Also the scale divisor.
inline constexpr double kVoltageLimit = 3.3;
inline constexpr float kVoltageLimitSingle = static_cast<float>(kVoltageLimit);  // 3.299999952316284

// Scale factor of a limited sample: the conversion buffer runs 0..16383.
inline constexpr double kScaleFactor = static_cast<double>(kFullScaleModel);

// Full-scale voltage the model hands to its MapVotageToAD (single precision).
inline constexpr float kModelFullScaleVoltage = 3.33f;

// Brightness and contrast of the model's grey mapping, in percent.
inline constexpr int32_t kModelBrightness = 100;
inline constexpr int32_t kModelContrast = 100;

}  // namespace palvex
