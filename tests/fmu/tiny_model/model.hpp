// A tiny model on the FMI layer, for the tests: a counter that adds its
// increment at each step while it is enabled, and reports the count scaled
// by a gain. A few scalar variables of several types; it shows that the
// layer (Y8_320X256/Fmu/fmi3) serves any model that fills
// model_interface.hpp, and nothing of the camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fmi_variables.hpp"

// The FMU's names stay inside its binary, whatever options an importer
// compiles the sources with; only the FMI functions are exported.
#pragma GCC visibility push(hidden)

namespace zentor_fmu {

inline constexpr const char* kModelIdentifier = "TinyCounter";
inline constexpr char kInstantiationToken[] = "{0b7c2f4e-5d1a-4e36-9c8b-7a2e1f3d4c50}";
inline constexpr const char* kLogCategory = "logStatusError";
inline constexpr char kStateMagic[8] = {'T', 'I', 'N', 'Y', 'S', 'T', 'A', 'T'};
inline constexpr const char* kModelDescriptionText = "A counter: count += increment per step while enabled";
inline constexpr const char* kModelVersion = "0.1.0";
inline constexpr const char* kModelCopyright = "Copyright (c) 2026, the Zentor developers";
inline constexpr const char* kModelLicense = "BSD-3-Clause";
inline constexpr Unit kUnits[] = {{"s", "s=\"1\""}};
inline constexpr DefaultExperiment kDefaultExperiment = {0.0, 1.0, 0.1};

struct ModelValues {
  double time;
  int32_t increment;
  bool enabled;
  int64_t count;
  double gain;
  double level;
};

inline constexpr uint32_t kVrTime = 0;
inline constexpr uint32_t kVrIncrement = 10;
inline constexpr uint32_t kVrEnabled = 11;
inline constexpr uint32_t kVrCount = 12;
inline constexpr uint32_t kVrGain = 13;
inline constexpr uint32_t kVrLevel = 14;

#define TINY_VALUES(member) offsetof(ModelValues, member), sizeof(ModelValues::member)
inline constexpr Variable kVariables[] = {
    {"time", kVrTime, Type::kFloat64, Causality::kIndependent, Variability::kContinuous, {0, 0}, TINY_VALUES(time),
     "s", false, 0, false, 0, 0, "Simulation time"},
    {"increment", kVrIncrement, Type::kInt32, Causality::kParameter, Variability::kTunable, {0, 0},
     TINY_VALUES(increment), nullptr, true, 1, true, -100, 100, "Added to the count at each step"},
    {"enabled", kVrEnabled, Type::kBoolean, Causality::kInput, Variability::kDiscrete, {0, 0}, TINY_VALUES(enabled),
     nullptr, true, 1, false, 0, 0, "Whether a step counts"},
    {"count", kVrCount, Type::kInt64, Causality::kOutput, Variability::kDiscrete, {0, 0}, TINY_VALUES(count),
     nullptr, false, 0, false, 0, 0, "The sum of the increments of the enabled steps"},
    {"gain", kVrGain, Type::kFloat64, Causality::kParameter, Variability::kTunable, {0, 0}, TINY_VALUES(gain),
     nullptr, true, 0.5, false, 0, 0, "Scale of the level"},
    {"level", kVrLevel, Type::kFloat64, Causality::kOutput, Variability::kDiscrete, {0, 0}, TINY_VALUES(level),
     nullptr, false, 0, false, 0, 0, "count * gain"},
};
#undef TINY_VALUES

// The counter computes with whatever environment the importer has.
struct FloatingPointScope {};

void model_step(ModelValues& values);

// The counter has no arithmetic a compiler option could change: no known
// answers, and nothing to note.
inline const char* model_known_answer_failure(ModelValues&) { return nullptr; }
inline bool model_instantiation_note(char*, size_t) { return false; }

}  // namespace zentor_fmu

#pragma GCC visibility pop
