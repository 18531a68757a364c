// The constants of the model's per-sample step (limit, scale, AD code) and
// the full-scale factors of MapVotageToAD, in one place. The per-sample step
// is a kernel of every level's table, compiled per level like the library's
// routines, so its constants live here in the core beside them; the camera's
// frame step that runs it, with the frame's geometry and the grey mapping's
// percentages, is the model's (Y8_320X256/IrModel/frame_step.hpp).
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

// Scale factor of a limited sample: the scaled buffer runs 0..16383.
inline constexpr double kScaleFactor = static_cast<double>(kFullScaleModel);

// Full-scale voltage the model hands to its MapVotageToAD (single precision).
inline constexpr float kModelFullScaleVoltage = 3.33f;

}  // namespace palvex
