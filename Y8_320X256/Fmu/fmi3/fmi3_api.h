/* The FMI 3.0 C interface as the camera FMU implements it and its importers
 * bind it: the basic types, the status and kind enumerations, the callbacks an
 * importer passes in, and one function type per API function (name##TYPE),
 * with the exported functions declared through them.
 *
 * Written for this project from the FMI 3.0 standard's list of functions,
 * their argument types and calling sequence. Platform: x86-64 Linux, C
 * calling convention, fmi3Boolean is the C/C++ bool. */
#ifndef ZENTOR_FMI3_API_H
#define ZENTOR_FMI3_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstdbool>
extern "C" {
#else
#include <stdbool.h>
#endif

/* ---- Basic types ------------------------------------------------------- */

typedef void* fmi3Instance;
typedef void* fmi3InstanceEnvironment;
/* An opaque handle to a saved copy of an instance's values. The state functions below create,
   restore, free, size, serialize and deserialize it. For the camera, a serialized state starts
   with kStateMagic and holds the values in the order of kVariables. */
typedef void* fmi3FMUState;
/* The camera's value references are the fixed kVr* constants, 0 for time through 6 for contrast.
   Importers store them, so a number must keep its variable. */
typedef uint32_t fmi3ValueReference;

/* This is the element type of the camera's voltage and scaled frames, which are read and written
   through fmi3GetFloat32 and fmi3SetFloat32. */
typedef float fmi3Float32;
/* This is the type of the time variable and of every time argument in the API: start and stop
   times, communication points, step sizes and intervals. */
typedef double fmi3Float64;
typedef int8_t fmi3Int8;
/* The grey frame's elements have this type and go through fmi3GetUInt8. */
typedef uint8_t fmi3UInt8;
typedef int16_t fmi3Int16;
/* The adCode frame's elements have this type and go through fmi3GetUInt16. */
typedef uint16_t fmi3UInt16;
/* The brightness and contrast percentages have this type and go through fmi3GetInt32 and
   fmi3SetInt32. It is also the type of the derivative orders passed to fmi3GetOutputDerivatives. */
typedef int32_t fmi3Int32;
typedef uint32_t fmi3UInt32;
typedef int64_t fmi3Int64;
typedef uint64_t fmi3UInt64;
typedef bool fmi3Boolean;
typedef char fmi3Char;
typedef const fmi3Char* fmi3String;
typedef uint8_t fmi3Byte;
/* A binary value is only a pointer to its first byte and carries no length. fmi3GetBinary and
   fmi3SetBinary therefore pass the byte count of each value in a separate valueSizes array. */
typedef const fmi3Byte* fmi3Binary;
/* A clock value is a plain bool, true when the clock ticks. fmi3GetClock and fmi3SetClock take one
   per value reference and no separate count. */
typedef bool fmi3Clock;

#define fmi3True true
#define fmi3False false
/* This is the version string of the standard this interface follows. */
#define fmi3Version "3.0"

/* The enumerators take the values 0 to 4 in order of rising severity, from fmi3OK to fmi3Fatal. A
   test such as status >= fmi3Error therefore picks out both failing statuses. */
typedef enum { fmi3OK, fmi3Warning, fmi3Discard, fmi3Error, fmi3Fatal } fmi3Status;

/* Each kind of instance has its own instantiate function: model exchange, co-simulation and
   scheduled execution. */
typedef enum { fmi3ModelExchange, fmi3CoSimulation, fmi3ScheduledExecution } fmi3Type;

/* These are the kinds written into the dependencyKinds array of fmi3GetVariableDependencies, one
   for each dependency pair. */
typedef enum {
  fmi3Independent,
  fmi3Constant,
  fmi3Fixed,
  fmi3Tunable,
  fmi3Discrete,
  fmi3Dependent
} fmi3DependencyKind;

/* This qualifier is written for each interval that fmi3GetIntervalDecimal or
   fmi3GetIntervalFraction returns. It says whether the interval is not yet known, unchanged or
   changed. */
typedef enum { fmi3IntervalNotYetKnown, fmi3IntervalUnchanged, fmi3IntervalChanged } fmi3IntervalQualifier;

/* ---- Callbacks the importer passes in ---------------------------------- */

typedef void (*fmi3LogMessageCallback)(fmi3InstanceEnvironment instanceEnvironment, fmi3Status status,
                                       fmi3String category, fmi3String message);
/* This callback is passed to fmi3InstantiateScheduledExecution. It carries nothing but the
   instance environment given at instantiation. */
typedef void (*fmi3ClockUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment);
/* This callback is passed to fmi3InstantiateCoSimulation. The last two parameters are pointers the
   importer writes to, asking for and timing an early return. */
typedef void (*fmi3IntermediateUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3Float64 intermediateUpdateTime,
                                               fmi3Boolean intermediateVariableSetRequested,
                                               fmi3Boolean intermediateVariableGetAllowed,
                                               fmi3Boolean intermediateStepFinished, fmi3Boolean canReturnEarly,
                                               fmi3Boolean* earlyReturnRequested, fmi3Float64* earlyReturnTime);
/* The importer passes this callback and the one below as a pair to
   fmi3InstantiateScheduledExecution. Neither takes an argument. */
typedef void (*fmi3LockPreemptionCallback)(void);
typedef void (*fmi3UnlockPreemptionCallback)(void);

/* ---- Function types ---------------------------------------------------- */

/* Inquire version, logging */
typedef const char* fmi3GetVersionTYPE(void);
/* nCategories counts the entries of categories. The camera has a single category, kLogCategory,
   under which each refused call logs. */
typedef fmi3Status fmi3SetDebugLoggingTYPE(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                                           const fmi3String categories[]);

/* Creation and destruction of instances */
typedef fmi3Instance fmi3InstantiateModelExchangeTYPE(fmi3String instanceName, fmi3String instantiationToken,
                                                      fmi3String resourcePath, fmi3Boolean visible,
                                                      fmi3Boolean loggingOn,
                                                      fmi3InstanceEnvironment instanceEnvironment,
                                                      fmi3LogMessageCallback logMessage);
/* The co-simulation instantiation adds event mode, early return and a list of required
   intermediate variables, given as an array and its count. fmi3Instantiate* calls are checked
   against the camera's kInstantiationToken. */
typedef fmi3Instance fmi3InstantiateCoSimulationTYPE(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,
    fmi3Boolean loggingOn, fmi3Boolean eventModeUsed, fmi3Boolean earlyReturnAllowed,
    const fmi3ValueReference requiredIntermediateVariables[], size_t nRequiredIntermediateVariables,
    fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,
    fmi3IntermediateUpdateCallback intermediateUpdate);
/* The scheduled execution instantiation takes the three callbacks declared above for clock updates
   and preemption locking. */
typedef fmi3Instance fmi3InstantiateScheduledExecutionTYPE(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,
    fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,
    fmi3ClockUpdateCallback clockUpdate, fmi3LockPreemptionCallback lockPreemption,
    fmi3UnlockPreemptionCallback unlockPreemption);
/* Freeing returns void, so a failure while freeing has no status to report. */
typedef void fmi3FreeInstanceTYPE(fmi3Instance instance);

/* Initialization, events, termination, reset */
typedef fmi3Status fmi3EnterInitializationModeTYPE(fmi3Instance instance, fmi3Boolean toleranceDefined,
                                                   fmi3Float64 tolerance, fmi3Float64 startTime,
                                                   fmi3Boolean stopTimeDefined, fmi3Float64 stopTime);
/* This call and the three below take nothing but the instance. Any other input they need must
   already be in the instance. */
typedef fmi3Status fmi3ExitInitializationModeTYPE(fmi3Instance instance);
typedef fmi3Status fmi3EnterEventModeTYPE(fmi3Instance instance);
typedef fmi3Status fmi3TerminateTYPE(fmi3Instance instance);
typedef fmi3Status fmi3ResetTYPE(fmi3Instance instance);

/* Getting and setting variable values. The macro defines, for each type
 * below, fmi3Get<T>TYPE and fmi3Set<T>TYPE: fmi3GetFloat32TYPE,
 * fmi3SetFloat32TYPE, fmi3GetFloat64TYPE, fmi3SetFloat64TYPE, fmi3GetInt8TYPE,
 * fmi3SetInt8TYPE, fmi3GetUInt8TYPE, fmi3SetUInt8TYPE, fmi3GetInt16TYPE,
 * fmi3SetInt16TYPE, fmi3GetUInt16TYPE, fmi3SetUInt16TYPE, fmi3GetInt32TYPE,
 * fmi3SetInt32TYPE, fmi3GetUInt32TYPE, fmi3SetUInt32TYPE, fmi3GetInt64TYPE,
 * fmi3SetInt64TYPE, fmi3GetUInt64TYPE, fmi3SetUInt64TYPE, fmi3GetBooleanTYPE,
 * fmi3SetBooleanTYPE, fmi3GetStringTYPE and fmi3SetStringTYPE. */
#define ZENTOR_FMI3_GET_SET_TYPES(T)                                                                       \
  typedef fmi3Status fmi3Get##T##TYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],   \
                                      size_t nValueReferences, fmi3##T values[], size_t nValues);          \
  typedef fmi3Status fmi3Set##T##TYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],   \
                                      size_t nValueReferences, const fmi3##T values[], size_t nValues);
/* Each of the twelve expansions defines the pair of getter and setter types for one element type.
   nValues counts elements, not variables. A single value reference to a 256 by 320 frame such as
   voltage accounts for 81,920 values. */
ZENTOR_FMI3_GET_SET_TYPES(Float32)
ZENTOR_FMI3_GET_SET_TYPES(Float64)
ZENTOR_FMI3_GET_SET_TYPES(Int8)
ZENTOR_FMI3_GET_SET_TYPES(UInt8)
ZENTOR_FMI3_GET_SET_TYPES(Int16)
ZENTOR_FMI3_GET_SET_TYPES(UInt16)
ZENTOR_FMI3_GET_SET_TYPES(Int32)
ZENTOR_FMI3_GET_SET_TYPES(UInt32)
ZENTOR_FMI3_GET_SET_TYPES(Int64)
ZENTOR_FMI3_GET_SET_TYPES(UInt64)
ZENTOR_FMI3_GET_SET_TYPES(Boolean)
ZENTOR_FMI3_GET_SET_TYPES(String)
#undef ZENTOR_FMI3_GET_SET_TYPES
typedef fmi3Status fmi3GetBinaryTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, size_t valueSizes[], fmi3Binary values[],
                                     size_t nValues);
/* valueSizes holds nValues byte counts, one for each pointer in values. */
typedef fmi3Status fmi3SetBinaryTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, const size_t valueSizes[], const fmi3Binary values[],
                                     size_t nValues);
typedef fmi3Status fmi3GetClockTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, fmi3Clock values[]);
typedef fmi3Status fmi3SetClockTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, const fmi3Clock values[]);

/* Variable dependencies */
typedef fmi3Status fmi3GetNumberOfVariableDependenciesTYPE(fmi3Instance instance,
                                                           fmi3ValueReference valueReference,
                                                           size_t* nDependencies);
/* Each of the four arrays holds nDependencies entries. An importer first asks
   fmi3GetNumberOfVariableDependencies for that count and sizes the arrays with it. */
typedef fmi3Status fmi3GetVariableDependenciesTYPE(fmi3Instance instance, fmi3ValueReference dependent,
                                                   size_t elementIndicesOfDependent[],
                                                   fmi3ValueReference independents[],
                                                   size_t elementIndicesOfIndependents[],
                                                   fmi3DependencyKind dependencyKinds[], size_t nDependencies);

/* FMU state */
typedef fmi3Status fmi3GetFMUStateTYPE(fmi3Instance instance, fmi3FMUState* FMUState);
/* Setting a state restores an instance to a state that fmi3GetFMUState captured. The handle stays
   valid until it is freed. */
typedef fmi3Status fmi3SetFMUStateTYPE(fmi3Instance instance, fmi3FMUState FMUState);
/* This takes a pointer to the handle so that the call can release the state and clear the
   importer's copy of the handle. */
typedef fmi3Status fmi3FreeFMUStateTYPE(fmi3Instance instance, fmi3FMUState* FMUState);
/* An importer asks for the size first and then passes a buffer of exactly that many bytes to
   fmi3SerializeFMUState. */
typedef fmi3Status fmi3SerializedFMUStateSizeTYPE(fmi3Instance instance, fmi3FMUState FMUState, size_t* size);
typedef fmi3Status fmi3SerializeFMUStateTYPE(fmi3Instance instance, fmi3FMUState FMUState,
                                             fmi3Byte serializedState[], size_t size);
/* Deserializing makes a new state from bytes that serialization wrote. The camera checks
   deserialized states against its instantiation token. */
typedef fmi3Status fmi3DeserializeFMUStateTYPE(fmi3Instance instance, const fmi3Byte serializedState[],
                                               size_t size, fmi3FMUState* FMUState);

/* Partial derivatives */
typedef fmi3Status fmi3GetDirectionalDerivativeTYPE(fmi3Instance instance, const fmi3ValueReference unknowns[],
                                                    size_t nUnknowns, const fmi3ValueReference knowns[],
                                                    size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,
                                                    fmi3Float64 sensitivity[], size_t nSensitivity);
/* The adjoint derivative has the same arguments as the directional derivative. seed and
   sensitivity hold nSeed and nSensitivity values, counted like the elements of array variables. */
typedef fmi3Status fmi3GetAdjointDerivativeTYPE(fmi3Instance instance, const fmi3ValueReference unknowns[],
                                                size_t nUnknowns, const fmi3ValueReference knowns[],
                                                size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,
                                                fmi3Float64 sensitivity[], size_t nSensitivity);

/* Configuration mode */
typedef fmi3Status fmi3EnterConfigurationModeTYPE(fmi3Instance instance);
typedef fmi3Status fmi3ExitConfigurationModeTYPE(fmi3Instance instance);

/* Clock intervals and shifts */
typedef fmi3Status fmi3GetIntervalDecimalTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                              size_t nValueReferences, fmi3Float64 intervals[],
                                              fmi3IntervalQualifier qualifiers[]);
/* The fraction form gives each interval as a counter and a resolution, meaning counter /
   resolution seconds. For example, 1 over 25 gives the camera's 0.04 s frame period. */
typedef fmi3Status fmi3GetIntervalFractionTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                               size_t nValueReferences, fmi3UInt64 counters[],
                                               fmi3UInt64 resolutions[], fmi3IntervalQualifier qualifiers[]);
/* The decimal form writes each shift as a single fmi3Float64 in seconds. */
typedef fmi3Status fmi3GetShiftDecimalTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                           size_t nValueReferences, fmi3Float64 shifts[]);
typedef fmi3Status fmi3GetShiftFractionTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                            size_t nValueReferences, fmi3UInt64 counters[],
                                            fmi3UInt64 resolutions[]);
/* The setters take the same decimal or counter-and-resolution forms as the getters, one entry per
   value reference. */
typedef fmi3Status fmi3SetIntervalDecimalTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                              size_t nValueReferences, const fmi3Float64 intervals[]);
typedef fmi3Status fmi3SetIntervalFractionTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                               size_t nValueReferences, const fmi3UInt64 counters[],
                                               const fmi3UInt64 resolutions[]);
typedef fmi3Status fmi3SetShiftDecimalTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                           size_t nValueReferences, const fmi3Float64 shifts[]);
typedef fmi3Status fmi3SetShiftFractionTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                            size_t nValueReferences, const fmi3UInt64 counters[],
                                            const fmi3UInt64 resolutions[]);

/* Discrete states */
typedef fmi3Status fmi3EvaluateDiscreteStatesTYPE(fmi3Instance instance);
/* The six pointer parameters are outputs. They include whether discrete states still need
   updating, whether to terminate, and the next event time when nextEventTimeDefined is set. */
typedef fmi3Status fmi3UpdateDiscreteStatesTYPE(fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate,
                                                fmi3Boolean* terminateSimulation,
                                                fmi3Boolean* nominalsOfContinuousStatesChanged,
                                                fmi3Boolean* valuesOfContinuousStatesChanged,
                                                fmi3Boolean* nextEventTimeDefined, fmi3Float64* nextEventTime);

/* Model exchange */
typedef fmi3Status fmi3EnterContinuousTimeModeTYPE(fmi3Instance instance);
/* The two pointer parameters are outputs telling the importer whether to enter event mode or to
   terminate. */
typedef fmi3Status fmi3CompletedIntegratorStepTYPE(fmi3Instance instance,
                                                   fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                                   fmi3Boolean* enterEventMode, fmi3Boolean* terminateSimulation);
typedef fmi3Status fmi3SetTimeTYPE(fmi3Instance instance, fmi3Float64 time);
/* nContinuousStates is the array length. An importer learns it from
   fmi3GetNumberOfContinuousStates. */
typedef fmi3Status fmi3SetContinuousStatesTYPE(fmi3Instance instance, const fmi3Float64 continuousStates[],
                                               size_t nContinuousStates);
typedef fmi3Status fmi3GetContinuousStateDerivativesTYPE(fmi3Instance instance, fmi3Float64 derivatives[],
                                                         size_t nContinuousStates);
/* nEventIndicators is the array length. An importer learns it from fmi3GetNumberOfEventIndicators. */
typedef fmi3Status fmi3GetEventIndicatorsTYPE(fmi3Instance instance, fmi3Float64 eventIndicators[],
                                              size_t nEventIndicators);
typedef fmi3Status fmi3GetContinuousStatesTYPE(fmi3Instance instance, fmi3Float64 continuousStates[],
                                               size_t nContinuousStates);
typedef fmi3Status fmi3GetNominalsOfContinuousStatesTYPE(fmi3Instance instance, fmi3Float64 nominals[],
                                                         size_t nContinuousStates);
typedef fmi3Status fmi3GetNumberOfEventIndicatorsTYPE(fmi3Instance instance, size_t* nEventIndicators);
typedef fmi3Status fmi3GetNumberOfContinuousStatesTYPE(fmi3Instance instance, size_t* nContinuousStates);

/* Co-simulation */
typedef fmi3Status fmi3EnterStepModeTYPE(fmi3Instance instance);
/* orders runs parallel to valueReferences, giving the derivative order asked for at each
   reference. */
typedef fmi3Status fmi3GetOutputDerivativesTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                                size_t nValueReferences, const fmi3Int32 orders[],
                                                fmi3Float64 values[], size_t nValues);
/* The step runs from currentCommunicationPoint over communicationStepSize. The camera's default
   experiment makes ten steps of 0.04 s, from 0 to 0.4 s. A NaN time or step size is refused with
   an error. The last four parameters are outputs written by the call. */
typedef fmi3Status fmi3DoStepTYPE(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                                  fmi3Float64 communicationStepSize, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                  fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                                  fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime);

/* Scheduled execution */
typedef fmi3Status fmi3ActivateModelPartitionTYPE(fmi3Instance instance, fmi3ValueReference clockReference,
                                                  fmi3Float64 activationTime);

/* ---- Every function of the API, in one list ------------------------------
 * X(name) for each of the standard's C functions; used to declare them here,
 * and by importers to bind them all by name. */
#define ZENTOR_FMI3_FUNCTIONS(X)                                                                           \
  X(fmi3GetVersion) X(fmi3SetDebugLogging)                                                                 \
  X(fmi3InstantiateModelExchange) X(fmi3InstantiateCoSimulation) X(fmi3InstantiateScheduledExecution)     \
  X(fmi3FreeInstance)                                                                                      \
  X(fmi3EnterInitializationMode) X(fmi3ExitInitializationMode) X(fmi3EnterEventMode) X(fmi3Terminate)     \
  X(fmi3Reset)                                                                                             \
  X(fmi3GetFloat32) X(fmi3GetFloat64) X(fmi3GetInt8) X(fmi3GetUInt8) X(fmi3GetInt16) X(fmi3GetUInt16)     \
  X(fmi3GetInt32) X(fmi3GetUInt32) X(fmi3GetInt64) X(fmi3GetUInt64) X(fmi3GetBoolean) X(fmi3GetString)    \
  X(fmi3GetBinary) X(fmi3GetClock)                                                                         \
  X(fmi3SetFloat32) X(fmi3SetFloat64) X(fmi3SetInt8) X(fmi3SetUInt8) X(fmi3SetInt16) X(fmi3SetUInt16)     \
  X(fmi3SetInt32) X(fmi3SetUInt32) X(fmi3SetInt64) X(fmi3SetUInt64) X(fmi3SetBoolean) X(fmi3SetString)    \
  X(fmi3SetBinary) X(fmi3SetClock)                                                                         \
  X(fmi3GetNumberOfVariableDependencies) X(fmi3GetVariableDependencies)                                   \
  X(fmi3GetFMUState) X(fmi3SetFMUState) X(fmi3FreeFMUState) X(fmi3SerializedFMUStateSize)                 \
  X(fmi3SerializeFMUState) X(fmi3DeserializeFMUState)                                                     \
  X(fmi3GetDirectionalDerivative) X(fmi3GetAdjointDerivative)                                             \
  X(fmi3EnterConfigurationMode) X(fmi3ExitConfigurationMode)                                              \
  X(fmi3GetIntervalDecimal) X(fmi3GetIntervalFraction) X(fmi3GetShiftDecimal) X(fmi3GetShiftFraction)     \
  X(fmi3SetIntervalDecimal) X(fmi3SetIntervalFraction) X(fmi3SetShiftDecimal) X(fmi3SetShiftFraction)     \
  X(fmi3EvaluateDiscreteStates) X(fmi3UpdateDiscreteStates)                                               \
  X(fmi3EnterContinuousTimeMode) X(fmi3CompletedIntegratorStep) X(fmi3SetTime)                            \
  X(fmi3SetContinuousStates) X(fmi3GetContinuousStateDerivatives) X(fmi3GetEventIndicators)               \
  X(fmi3GetContinuousStates) X(fmi3GetNominalsOfContinuousStates) X(fmi3GetNumberOfEventIndicators)       \
  X(fmi3GetNumberOfContinuousStates)                                                                       \
  X(fmi3EnterStepMode) X(fmi3GetOutputDerivatives) X(fmi3DoStep)                                          \
  X(fmi3ActivateModelPartition)

/* The FMU's own build, and programs linked against it, declare the functions. */
#ifdef ZENTOR_FMI3_DECLARE_FUNCTIONS
#define ZENTOR_FMI3_DECLARE(name) __attribute__((visibility("default"))) name##TYPE name;
/* The list expands into one declaration for each function, using its name##TYPE function type and
   default visibility. That makes these functions the only ones visible outside the camera's
   hidden-visibility headers. export_map.cpp expands the same list to write the linker export maps,
   so the declared and exported sets match. */
ZENTOR_FMI3_FUNCTIONS(ZENTOR_FMI3_DECLARE)
#undef ZENTOR_FMI3_DECLARE
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZENTOR_FMI3_API_H */
