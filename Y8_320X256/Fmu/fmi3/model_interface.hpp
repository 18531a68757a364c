// What a model hands the FMI layer, and all the layer knows of it.
//
// The layer (this folder) is generic: every FMI 3.0 function, instances and
// their modes, logging, get and set by value reference, FMU states and their
// serialized form, and the printed modelDescription.xml and export maps. A
// model is a folder of its own with a header named model.hpp, found on the
// include path, that declares in namespace zentor_fmu:
//
//   kModelIdentifier        const char*: the binary's file name and the
//                           description's modelName and modelIdentifier
//   kInstantiationToken     char array: checked at instantiation and in
//                           serialized states
//   kModelDescriptionText, kModelVersion, kModelCopyright, kModelLicense
//                           const char*, for the description
//   kLogCategory            const char*: the one log category
//   kStateMagic             char[8]: the first bytes of a serialized state
//   kUnits                  Unit array (may be empty: declare one row less)
//   kDefaultExperiment      DefaultExperiment: start, stop and step size
//   ModelValues             the values of every variable of an instance
//   kVariables              the variable table (fmi_variables.hpp), each row
//                           naming its member of ModelValues
//   FloatingPointScope      default-constructible guard: every FMI call runs
//                           with one alive, in the floating-point environment
//                           the model computes in, and gets the importer's
//                           environment back when it ends
//   model_step(ModelValues&)   one step of the model on an instance's values
//   model_known_answer_failure(ModelValues& scratch)   const char*: nullptr
//                           when the model's step gives its known answers in
//                           this build, else which of them it misses; run on
//                           the first instantiation of the process, with the
//                           new instance's values as scratch, and that
//                           instantiation fails when it misses
//   model_instantiation_note(char* line, size_t size)   bool: writes a line
//                           logged at each instantiation when logging is on,
//                           or returns false when there is none
//
// and a model.cpp that defines the three functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fmi_variables.hpp"
#include "model.hpp"

// The FMU's names stay inside its binary, whatever options an importer
// compiles the sources with; only the FMI functions are exported.
#pragma GCC visibility push(hidden)

namespace zentor_fmu {

static_assert(table_is_sound(kVariables, sizeof(ModelValues)), "every row names its own storage of its size");
static_assert(std::is_same_v<decltype(&model_step), void (*)(ModelValues&)>, "the model's step");
static_assert(std::is_same_v<decltype(&model_known_answer_failure), const char* (*)(ModelValues&)>,
              "the known answers");
static_assert(std::is_same_v<decltype(&model_instantiation_note), bool (*)(char*, size_t)>, "the instantiation note");
static_assert(kDefaultExperiment.step_size > 0 && kDefaultExperiment.stop_time >= kDefaultExperiment.start_time,
              "a default experiment a tool can run");
static_assert(std::is_default_constructible_v<FloatingPointScope>, "the floating-point guard");
static_assert(sizeof kStateMagic == 8, "eight bytes of magic");

// The variable with value reference `vr`, or nullptr.
inline constexpr const Variable* find_variable(uint32_t vr) { return find_in(kVariables, vr); }

}  // namespace zentor_fmu

#pragma GCC visibility pop
