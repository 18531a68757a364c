// The camera as the model the FMI layer serves: its identity, its values,
// the table of its variables, the floating-point environment it computes in
// and its step, under the names the layer asks for (fmi3/model_interface.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IrModelVersion.h"
#include "core/fp_env.hpp"
#include "fmi_variables.hpp"

// The FMU's names stay inside its binary, whatever options an importer
// compiles the sources with; only the FMI functions are exported.
#pragma GCC visibility push(hidden)

namespace zentor_fmu {

inline constexpr const char* kModelIdentifier = "ZentorCamera";
// Identifies this build of the model; fmi3Instantiate* and deserialized FMU
// states are checked against it.
inline constexpr char kInstantiationToken[] = "{6f1d2c3e-9a47-4b8e-b2f5-3c0a7e5d1b94}";
// The one log category: every refused call logs under it.
inline constexpr const char* kLogCategory = "logStatusError";
// The first bytes of a serialized FMU state of this model.
inline constexpr char kStateMagic[8] = {'Z', 'C', 'A', 'M', 'S', 'T', 'A', 'T'};

// What modelDescription.xml says about the model besides its variables.
inline constexpr const char* kModelDescriptionText =
    "Simulated infrared camera, 320 x 256 pixels, 8-bit grey: one frame per step";
inline constexpr const char* kModelVersion = ZENTOR_VERSION_STRING;  // the release's
inline constexpr const char* kModelCopyright = "Copyright (c) 2026, the Zentor developers";
// The licence's text is documentation/licenses/license.txt in the archive.
inline constexpr const char* kModelLicense = "BSD-3-Clause";
inline constexpr Unit kUnits[] = {
    {"V", "kg=\"1\" m=\"2\" s=\"-3\" A=\"-1\""},
    {"s", "s=\"1\""},
};

// One frame per step, at the camera's 25 frames per second; ten frames when a
// tool is told nothing else.
inline constexpr DefaultExperiment kDefaultExperiment = {0.0, 0.4, 0.04};

inline constexpr uint32_t kRows = 256;
inline constexpr uint32_t kColumns = 320;
inline constexpr size_t kFrameElements = size_t{kRows} * kColumns;  // 81,920

// The values of every variable of an instance. Frames are row by row.
struct ModelValues {
  double time;
  float voltage[kFrameElements];
  uint8_t grey[kFrameElements];
  uint16_t ad[kFrameElements];
  float scaled[kFrameElements];
  int32_t brightness;
  int32_t contrast;
};

// Value references, fixed: importers store them.
inline constexpr uint32_t kVrTime = 0;
inline constexpr uint32_t kVrVoltage = 1;
inline constexpr uint32_t kVrGrey = 2;
inline constexpr uint32_t kVrAdCode = 3;
inline constexpr uint32_t kVrScaled = 4;
inline constexpr uint32_t kVrBrightness = 5;
inline constexpr uint32_t kVrContrast = 6;

// The kinds of the camera's variables, each a row of the table.

inline constexpr Variable simulation_time(uint32_t vr, size_t offset, size_t bytes) {
  return {"time", vr, Type::kFloat64, Causality::kIndependent, Variability::kContinuous, {0, 0}, offset, bytes,
          "s", false, 0, false, 0, 0, "Simulation time"};
}

// A frame of voltages the importer sets before each step, starting at 0 V.
inline constexpr Variable input_frame(const char* name, uint32_t vr, size_t offset, size_t bytes,
                                      const char* description) {
  return {name,   vr,    Type::kFloat32, Causality::kInput, Variability::kDiscrete, {kRows, kColumns}, offset,
          bytes,  "V",   true,           0,                 false,                  0,                 0,
          description};
}

// A frame the step computes, of elements of `type`.
inline constexpr Variable output_frame(const char* name, uint32_t vr, Type type, size_t offset, size_t bytes,
                                       const char* description) {
  return {name,    vr,    type,  Causality::kOutput, Variability::kDiscrete, {kRows, kColumns}, offset, bytes,
          nullptr, false, 0,     false,              0,                      0,                 description};
}

// A tunable percentage from 0 to 100, starting at 100.
inline constexpr Variable percentage_parameter(const char* name, uint32_t vr, size_t offset, size_t bytes,
                                               const char* description) {
  return {name,    vr,   Type::kInt32, Causality::kParameter, Variability::kTunable, {0, 0}, offset, bytes,
          nullptr, true, 100,          true,                  0,                     100,    description};
}

// A row's storage: the offset and size of the member of ModelValues that
// holds its values.
#define ZENTOR_FMU_VALUES(member) offsetof(ModelValues, member), sizeof(ModelValues::member)

// The variables in the order of modelDescription.xml, which is also the order
// of the values in a serialized FMU state.
inline constexpr Variable kVariables[] = {
    simulation_time(kVrTime, ZENTOR_FMU_VALUES(time)),
    input_frame("voltage", kVrVoltage, ZENTOR_FMU_VALUES(voltage),
                "Detector voltages of the frame, row by row; limited to 0 to 3.3 V by the step"),
    output_frame("grey", kVrGrey, Type::kUInt8, ZENTOR_FMU_VALUES(grey),
                 "Grey frame: the AD codes stretched between the 5 % points of their histogram"),
    output_frame("adCode", kVrAdCode, Type::kUInt16, ZENTOR_FMU_VALUES(ad),
                 "16-bit AD codes of the scaled samples at full scale 3.33 (low 16 bits kept)"),
    output_frame("scaled", kVrScaled, Type::kFloat32, ZENTOR_FMU_VALUES(scaled),
                 "Limited voltages scaled to 0 to 16383 (the scaled buffer)"),
    percentage_parameter("brightness", kVrBrightness, ZENTOR_FMU_VALUES(brightness),
                         "Percentage that scales the grey mapping's gain"),
    percentage_parameter("contrast", kVrContrast, ZENTOR_FMU_VALUES(contrast),
                         "Percentage that scales the grey mapping's offset"),
};
#undef ZENTOR_FMU_VALUES

// Every FMI call computes in plain IEEE arithmetic with every exception
// masked, whatever the importer's environment: a NaN time or step size is
// refused with an error, never a trap, and the importer's control and status
// registers come back exactly as they were. Local to each source, as the
// processor family's environment scope is.
namespace {
class FloatingPointScope {
 private:
  palvex::FpEnvScope scope_{palvex::kFpExact};
};
}  // namespace

// One step of the model: the frame of `voltage` through the frame step, into
// `scaled`, `adCode` and `grey`, with the current `brightness` and `contrast`.
void model_step(ModelValues& values);

// Whether this build's step gives the known answers (known_answers.hpp), on
// `scratch`.
const char* model_known_answer_failure(ModelValues& scratch);

// Writes "processor level <name>", the level the step runs on.
bool model_instantiation_note(char* line, size_t size);

}  // namespace zentor_fmu

#pragma GCC visibility pop
