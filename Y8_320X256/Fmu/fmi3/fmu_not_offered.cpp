// The FMI 3.0 functions of the interface types and capabilities this FMU
// does not offer. Each checks its instance like any other call and returns
// fmi3Error, logging what is not offered.
#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
#define __USE_MINGW_ANSI_STDIO 1
#endif
#define ZENTOR_FMI3_DECLARE_FUNCTIONS
#include "fmi3_api.h"

#include "fmu_instances.hpp"

namespace zentor_fmu {
namespace {

// The shared body of every function in the list below. `fn` is the FMI function's name, which the
// macro passes as a string literal, and `what` is the phrase put into the logged message: for
// fmi3SetTime the log reads "model exchange is not offered by this FMU". The lambda captures both
// by reference. That is sound because with_instance is given the lambda directly and it goes out
// of use before not_offered returns.
fmi3Status not_offered(fmi3Instance instance, const char* fn, const char* what) {
  // kAnyMode is the same mode set the value getters use. This means no mode is ruled out here, and
  // the logged reason is the missing capability rather than a call made in the wrong mode.
  // Whatever status comes back, from with_instance or from the lambda's fail call, is passed back
  // unchanged to the importer.
  return with_instance(instance, fn, kAnyMode,
                       [&](Instance& in) { return fail(in, fn, "%s is not offered by this FMU", what); });
}

}  // namespace
}  // namespace zentor_fmu

// The one list: X(name, what is not offered, (parameter list)). Unused
// parameters are unnamed; the instance is always `instance`.
#define ZENTOR_FMU_NOT_OFFERED(X)                                                                                 \
  X(fmi3EnterEventMode, "event mode", (fmi3Instance instance))                                                     \
  X(fmi3EvaluateDiscreteStates, "event mode", (fmi3Instance instance))                                             \
  X(fmi3UpdateDiscreteStates, "event mode",                                                                        \
    (fmi3Instance instance, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*, fmi3Float64*))    \
  X(fmi3EnterStepMode, "event mode", (fmi3Instance instance))                                                      \
  X(fmi3GetNumberOfVariableDependencies, "per-element dependency information",                                     \
    (fmi3Instance instance, fmi3ValueReference, size_t*))                                                          \
  X(fmi3GetVariableDependencies, "per-element dependency information",                                             \
    (fmi3Instance instance, fmi3ValueReference, size_t[], fmi3ValueReference[], size_t[], fmi3DependencyKind[],    \
     size_t))                                                                                                      \
  X(fmi3GetDirectionalDerivative, "a directional derivative",                                                      \
    (fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3ValueReference[], size_t,                \
     const fmi3Float64[], size_t, fmi3Float64[], size_t))                                                          \
  X(fmi3GetAdjointDerivative, "an adjoint derivative",                                                             \
    (fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3ValueReference[], size_t,                \
     const fmi3Float64[], size_t, fmi3Float64[], size_t))                                                          \
  X(fmi3GetOutputDerivatives, "output derivatives",                                                                \
    (fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Int32[], fmi3Float64[], size_t))         \
  X(fmi3EnterConfigurationMode, "configuration mode (no structural parameters)", (fmi3Instance instance))          \
  X(fmi3ExitConfigurationMode, "configuration mode (no structural parameters)", (fmi3Instance instance))           \
  X(fmi3GetIntervalDecimal, "clocks",                                                                              \
    (fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Float64[], fmi3IntervalQualifier[]))           \
  X(fmi3GetIntervalFraction, "clocks",                                                                             \
    (fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3UInt64[], fmi3UInt64[],                        \
     fmi3IntervalQualifier[]))                                                                                     \
  X(fmi3GetShiftDecimal, "clocks", (fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Float64[]))     \
  X(fmi3GetShiftFraction, "clocks",                                                                                \
    (fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3UInt64[], fmi3UInt64[]))                       \
  X(fmi3SetIntervalDecimal, "clocks",                                                                              \
    (fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Float64[]))                              \
  X(fmi3SetIntervalFraction, "clocks",                                                                             \
    (fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3UInt64[], const fmi3UInt64[]))           \
  X(fmi3SetShiftDecimal, "clocks", (fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Float64[])) \
  X(fmi3SetShiftFraction, "clocks",                                                                                \
    (fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3UInt64[], const fmi3UInt64[]))           \
  X(fmi3ActivateModelPartition, "scheduled execution", (fmi3Instance instance, fmi3ValueReference, fmi3Float64))   \
  X(fmi3EnterContinuousTimeMode, "model exchange", (fmi3Instance instance))                                        \
  X(fmi3CompletedIntegratorStep, "model exchange", (fmi3Instance instance, fmi3Boolean, fmi3Boolean*, fmi3Boolean*)) \
  X(fmi3SetTime, "model exchange", (fmi3Instance instance, fmi3Float64))                                           \
  X(fmi3SetContinuousStates, "model exchange", (fmi3Instance instance, const fmi3Float64[], size_t))               \
  X(fmi3GetContinuousStateDerivatives, "model exchange", (fmi3Instance instance, fmi3Float64[], size_t))           \
  X(fmi3GetEventIndicators, "model exchange", (fmi3Instance instance, fmi3Float64[], size_t))                      \
  X(fmi3GetContinuousStates, "model exchange", (fmi3Instance instance, fmi3Float64[], size_t))                     \
  X(fmi3GetNominalsOfContinuousStates, "model exchange", (fmi3Instance instance, fmi3Float64[], size_t))           \
  X(fmi3GetNumberOfEventIndicators, "model exchange", (fmi3Instance instance, size_t*))                            \
  X(fmi3GetNumberOfContinuousStates, "model exchange", (fmi3Instance instance, size_t*))

extern "C" {

// Each row expands into one complete definition. For example, the fmi3SetTime row becomes
// `fmi3Status fmi3SetTime (fmi3Instance instance, fmi3Float64) { return
// zentor_fmu::not_offered(instance, "fmi3SetTime", "model exchange"); }`. The row's parenthesised
// list is pasted in as the parameter list, and `#name` turns the function's name into its log
// string. The definitions sit inside extern "C", so a parameter list that differs from the
// declaration in fmi3_api.h is a compile error rather than a silent overload.
#define ZENTOR_FMU_DEFINE_NOT_OFFERED(name, what, parameters) \
  fmi3Status name parameters { return zentor_fmu::not_offered(instance, #name, what); }
// This defines the 30 functions in the list, one per row. A capability that gets a real
// implementation must have its row removed here, or its definition would clash with the one this
// expansion makes.
ZENTOR_FMU_NOT_OFFERED(ZENTOR_FMU_DEFINE_NOT_OFFERED)
#undef ZENTOR_FMU_DEFINE_NOT_OFFERED

}  // extern "C"
