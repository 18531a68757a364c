// The inputs of the benchmark suite: for each class of frame, code array or
// voltage array, a sequence of different inputs that a case cycles through,
// so that no branch predictor or cache can learn one input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IrModel.h"
#include "core/model_constants.hpp"

namespace bench {

inline constexpr int32_t kFrame = IRMODEL_FRAME_SAMPLES;  // samples of a frame
inline constexpr int32_t kFrameWidth = IRMODEL_FRAME_WIDTH;
inline constexpr int32_t kFrameBytes = 4 * kFrame;  // one input frame of float volts
inline constexpr int kSequence = 8;                 // different inputs per class
inline constexpr int32_t kShortCall = 20;           // codes of the short grey call

// A class of inputs: a short name (used in the case names), what it holds,
// and its inputs.
template <class T>
struct InputClass {
  std::string name;
  std::string what;
  std::vector<std::vector<T>> inputs;
};

using FrameClass = InputClass<float>;    // voltage frames for the frame step
using CodeClass = InputClass<uint16_t>;  // codes for Map16BitToGrey8
using VoltClass = InputClass<float>;     // voltages for MapVotageToAD
using SignalClass = InputClass<float>;   // {power2, Tint2} for SignalConvert

// Frame classes, the natural moving scene first.
std::vector<FrameClass> frame_classes();

// Code arrays of 81,920 codes, natural codes first (the AD codes of the
// frames of `natural`, the first frame class).
std::vector<CodeClass> grey_classes(const FrameClass& natural);

// Short calls: kShortCall natural codes each.
CodeClass grey_short_class(const CodeClass& natural_codes);

// Voltage arrays of 81,920 voltages for the library's MapVotageToAD, ordinary
// voltages first.
std::vector<VoltClass> voltage_classes();

// Eight pairs of power and integration time for SignalConvert.
SignalClass signal_class();

// The full-scale voltage the frame step uses and the voltage arrays are made for.
inline constexpr float kMaxVoltage = palvex::kModelFullScaleVoltage;

}  // namespace bench
