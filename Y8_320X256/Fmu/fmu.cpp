// The camera as an FMI 3.0 co-simulation FMU: every function of the FMI 3.0
// C API, exported from ZentorCamera.so.
//
// An instance owns its frame buffers (the frame step keeps no state), so any number
// of instances can live in one process and run on different threads. Each
// fmi3DoStep runs the model's frame step once on the current `voltage` input,
// whatever the step size. Misuse (a call out of order, an unknown value
// reference, a wrong number of values, a null or freed instance, setting an
// output) returns fmi3Error and, with logging on, explains itself through the
// importer's log callback; the instance stays as it was.
#define ZENTOR_FMI3_DECLARE_FUNCTIONS
#include "fmi3_api.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/fp_env.hpp"
#include "frame_step.hpp"
#include "fmu_state.hpp"
#include "variables.hpp"

namespace zentor_fmu {
namespace {

static_assert(kFrameElements == static_cast<size_t>(zentor::kFrameSamples), "one frame, one sample count");
static_assert(find_variable(kVrVoltage)->start == 0, "the voltage frame starts as zeros");

// The states of an instance, as bits so that a function can name the set it
// is allowed in.
enum class Mode : unsigned { kInstantiated = 1, kInitialization = 2, kStep = 4, kTerminated = 8 };

constexpr unsigned modes(Mode a) { return static_cast<unsigned>(a); }
template <class... More>
constexpr unsigned modes(Mode a, More... more) {
  return static_cast<unsigned>(a) | modes(more...);
}

constexpr unsigned kAnyMode = modes(Mode::kInstantiated, Mode::kInitialization, Mode::kStep, Mode::kTerminated);
// Values are defined from initialization on; inputs and tunable parameters
// can be set until the simulation terminates.
constexpr unsigned kGetModes = modes(Mode::kInitialization, Mode::kStep, Mode::kTerminated);
constexpr unsigned kSetModes = modes(Mode::kInstantiated, Mode::kInitialization, Mode::kStep);

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kInstantiated: return "the instantiated state";
    case Mode::kInitialization: return "initialization mode";
    case Mode::kStep: return "step mode";
    case Mode::kTerminated: return "the terminated state";
  }
  return "?";
}


// One FMU state handed to the importer: a copy of the instance's values,
// linked into the instance's list so that any pointer the importer passes
// back is checked before use.
struct SavedState {
  SavedState* next;
  StateValues values;
};

struct Instance {
  Instance* next_live = nullptr;
  char* name = nullptr;
  fmi3InstanceEnvironment environment = nullptr;
  fmi3LogMessageCallback log = nullptr;
  bool logging = false;
  Mode mode = Mode::kInstantiated;
  SavedState* states = nullptr;
  StateValues values;
};

// Every live instance of the process: a call with any other pointer (null,
// freed, foreign) is refused before it is used.
pthread_mutex_t live_lock = PTHREAD_MUTEX_INITIALIZER;
Instance* live_instances = nullptr;

Instance* lookup(fmi3Instance instance) {
  if (instance == nullptr) return nullptr;
  pthread_mutex_lock(&live_lock);
  Instance* found = live_instances;
  while (found != nullptr && found != instance) found = found->next_live;
  pthread_mutex_unlock(&live_lock);
  return found;
}

void log_to(fmi3LogMessageCallback log, fmi3InstanceEnvironment environment, const char* name, fmi3Status status,
            const char* fn, const char* format, va_list args) {
  char what[400];
  std::vsnprintf(what, sizeof what, format, args);
  char message[512];
  std::snprintf(message, sizeof message, "%s: %s: %s", name, fn, what);
  log(environment, status, kLogCategory, message);
}

__attribute__((format(printf, 3, 4))) fmi3Status fail(const Instance& in, const char* fn, const char* format,
                                                      ...) {
  if (in.logging && in.log != nullptr) {
    va_list args;
    va_start(args, format);
    log_to(in.log, in.environment, in.name, fmi3Error, fn, format, args);
    va_end(args);
  }
  return fmi3Error;
}

// Runs `body` on the instance when it is live and in one of the `allowed` modes.
template <class Body>
fmi3Status with_instance(fmi3Instance instance, const char* fn, unsigned allowed, Body body) {
  // Plain IEEE arithmetic with every exception masked, whatever the
  // importer's floating-point environment: a NaN time or step size is
  // refused with an error, never a trap; the importer's MXCSR comes back
  // exactly as it was.
  palvex::FpEnvScope env(palvex::kFpExact);
  Instance* in = lookup(instance);
  if (in == nullptr) return fmi3Error;  // nobody to log to
  if ((static_cast<unsigned>(in->mode) & allowed) == 0) {
    return fail(*in, fn, "not allowed in %s", mode_name(in->mode));
  }
  return body(*in);
}

// Functions of the interface types and capabilities this FMU does not offer.
fmi3Status not_offered(fmi3Instance instance, const char* fn, const char* what) {
  return with_instance(instance, fn, kAnyMode,
                       [&](Instance& in) { return fail(in, fn, "%s is not offered by this FMU", what); });
}

void apply_start_values(Instance& in) {
  std::memset(&in.values, 0, sizeof in.values);
  in.values.brightness = find_variable(kVrBrightness)->start;
  in.values.contrast = find_variable(kVrContrast)->start;
}

// One frame of the model on the instance's own buffers: the one call of the
// shared frame step.
void step_frame(Instance& in) {
  StateValues& v = in.values;
  zentor::frame_step(reinterpret_cast<const unsigned char*>(v.voltage), v.scaled, v.ad, v.grey, v.brightness,
                     v.contrast);
}

// ---- Values by value reference --------------------------------------------

void* storage_of(StateValues& v, uint32_t vr) {
  switch (vr) {
    case kVrTime: return &v.time;
    case kVrVoltage: return v.voltage;
    case kVrGrey: return v.grey;
    case kVrAdCode: return v.ad;
    case kVrScaled: return v.scaled;
    case kVrBrightness: return &v.brightness;
    case kVrContrast: return &v.contrast;
    default: return nullptr;
  }
}

// The C type of a get/set function and, when the model has variables of it,
// their type in the table.
struct Access {
  const char* type_name;  // as in the function name: "Float32", "Binary", ...
  bool has_variables;
  Type type;
};

template <class T>
constexpr Access access_of(const char* name) {
  return {name, false, Type::kFloat64};
}
template <class T>
constexpr Access access_of(const char* name, Type type) {
  return {name, true, type};
}

// Checks one get or set request before anything is read or written.
fmi3Status check_request(const Instance& in, const char* fn, const Access& a, bool set,
                         const fmi3ValueReference* vrs, size_t nvr, size_t n_values, bool values_given) {
  if (nvr > 0 && vrs == nullptr) return fail(in, fn, "%zu value references but no array of them", nvr);
  size_t total = 0;
  for (size_t i = 0; i < nvr; ++i) {
    const Variable* var = find_variable(vrs[i]);
    if (var == nullptr) return fail(in, fn, "unknown value reference %u", vrs[i]);
    if (!a.has_variables || var->type != a.type) {
      return fail(in, fn, "value reference %u (%s) is of type %s, not %s", vrs[i], var->name,
                  type_name(var->type), a.type_name);
    }
    if (set && (var->causality == Causality::kOutput || var->causality == Causality::kIndependent)) {
      return fail(in, fn, "%s (value reference %u) cannot be set: it is %s", var->name, vrs[i],
                  var->causality == Causality::kOutput ? "an output" : "the independent variable");
    }
    total += element_count(*var);
  }
  if (n_values != total) {
    return fail(in, fn, "%zu values given for value references that hold %zu", n_values, total);
  }
  if (total > 0 && !values_given) return fail(in, fn, "%zu values requested but no array for them", total);
  return fmi3OK;
}

template <class T>
fmi3Status get_values(fmi3Instance instance, const char* fn, const Access& a, const fmi3ValueReference* vrs,
                      size_t nvr, T* values, size_t n_values) {
  return with_instance(instance, fn, kGetModes, [&](Instance& in) {
    const fmi3Status checked = check_request(in, fn, a, false, vrs, nvr, n_values, values != nullptr);
    if (checked != fmi3OK) return checked;
    for (size_t i = 0, at = 0; i < nvr; ++i) {
      const size_t n = element_count(*find_variable(vrs[i]));
      std::memcpy(values + at, storage_of(in.values, vrs[i]), n * sizeof(T));
      at += n;
    }
    return fmi3OK;
  });
}

template <class T>
fmi3Status set_values(fmi3Instance instance, const char* fn, const Access& a, const fmi3ValueReference* vrs,
                      size_t nvr, const T* values, size_t n_values) {
  return with_instance(instance, fn, kSetModes, [&](Instance& in) {
    const fmi3Status checked = check_request(in, fn, a, true, vrs, nvr, n_values, values != nullptr);
    if (checked != fmi3OK) return checked;
    // Declared ranges first, so that a refused call changes nothing.
    for (size_t i = 0, at = 0; i < nvr; ++i) {
      const Variable& var = *find_variable(vrs[i]);
      if constexpr (std::is_same_v<T, fmi3Int32>) {
        if (!in_range(var, values[at])) {
          return fail(in, fn, "%s = %d is outside its range %d to %d", var.name, static_cast<int>(values[at]),
                      var.min, var.max);
        }
      }
      at += element_count(var);
    }
    for (size_t i = 0, at = 0; i < nvr; ++i) {
      const size_t n = element_count(*find_variable(vrs[i]));
      std::memcpy(storage_of(in.values, vrs[i]), values + at, n * sizeof(T));
      at += n;
    }
    return fmi3OK;
  });
}

// ---- FMU states -----------------------------------------------------------

// The saved state `state` if it belongs to `in`, else nullptr.
SavedState* owned_state(const Instance& in, const void* state) {
  for (SavedState* s = in.states; s != nullptr; s = s->next) {
    if (s == state) return s;
  }
  return nullptr;
}

SavedState* new_state(Instance& in) {
  void* mem = std::calloc(1, sizeof(SavedState));
  if (mem == nullptr) return nullptr;
  SavedState* s = new (mem) SavedState;
  s->next = in.states;
  in.states = s;
  return s;
}

void free_state(Instance& in, SavedState* state) {
  for (SavedState** link = &in.states; *link != nullptr; link = &(*link)->next) {
    if (*link == state) {
      *link = state->next;
      std::free(state);
      return;
    }
  }
}

// The importer's FMU state: one of this instance's, or a logged error.
fmi3Status find_state(const Instance& in, const char* fn, const void* state, SavedState*& out) {
  if (state == nullptr) return fail(in, fn, "no FMU state given");
  out = owned_state(in, state);
  if (out == nullptr) return fail(in, fn, "%p is not an FMU state of this instance", state);
  return fmi3OK;
}

// The state an importer hands in to be overwritten: *place if it is not null
// (then it must be one of this instance's), else none (`out` stays null).
fmi3Status state_to_overwrite(const Instance& in, const char* fn, fmi3FMUState* place, SavedState*& out) {
  out = nullptr;
  if (place == nullptr) return fail(in, fn, "no place for the FMU state given");
  return *place == nullptr ? fmi3OK : find_state(in, fn, *place, out);
}


// ---- Instantiation ---------------------------------------------------------

__attribute__((format(printf, 5, 6))) void log_without_instance(fmi3LogMessageCallback log, bool logging,
                                                                fmi3InstanceEnvironment environment,
                                                                const char* fn, const char* format, ...) {
  if (!logging || log == nullptr) return;
  va_list args;
  va_start(args, format);
  log_to(log, environment, kModelIdentifier, fmi3Error, fn, format, args);
  va_end(args);
}

Instance* instantiate(const char* fn, fmi3String name, fmi3String token, bool logging,
                      fmi3InstanceEnvironment environment, fmi3LogMessageCallback log) {
  if (name == nullptr || name[0] == '\0') {
    log_without_instance(log, logging, environment, fn, "an instance needs a name");
    return nullptr;
  }
  if (token == nullptr || std::strcmp(token, kInstantiationToken) != 0) {
    log_without_instance(log, logging, environment, fn,
                         "instantiation token %s does not match this FMU's %s (a modelDescription.xml of "
                         "another build?)",
                         token == nullptr ? "(null)" : token, kInstantiationToken);
    return nullptr;
  }
  void* mem = std::calloc(1, sizeof(Instance));
  char* own_name = strdup(name);
  if (mem == nullptr || own_name == nullptr) {
    std::free(mem);
    std::free(own_name);
    log_without_instance(log, logging, environment, fn, "out of memory");
    return nullptr;
  }
  Instance* in = new (mem) Instance();
  in->name = own_name;
  in->environment = environment;
  in->log = log;
  in->logging = logging;
  apply_start_values(*in);
  pthread_mutex_lock(&live_lock);
  in->next_live = live_instances;
  live_instances = in;
  pthread_mutex_unlock(&live_lock);
  return in;
}

}  // namespace
}  // namespace zentor_fmu

using namespace zentor_fmu;

extern "C" {

// ---- Version, logging, life cycle ------------------------------------------

const char* fmi3GetVersion(void) { return fmi3Version; }

fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                               const fmi3String categories[]) {
  const char* fn = "fmi3SetDebugLogging";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    if (nCategories > 0 && categories == nullptr) {
      return fail(in, fn, "%zu categories but no array of them", nCategories);
    }
    for (size_t i = 0; i < nCategories; ++i) {
      if (categories[i] == nullptr || std::strcmp(categories[i], kLogCategory) != 0) {
        return fail(in, fn, "unknown log category %s (this FMU has %s)",
                    categories[i] == nullptr ? "(null)" : categories[i], kLogCategory);
      }
    }
    in.logging = loggingOn;
    return fmi3OK;
  });
}

fmi3Instance fmi3InstantiateModelExchange(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean loggingOn,
                                          fmi3InstanceEnvironment instanceEnvironment,
                                          fmi3LogMessageCallback logMessage) {
  log_without_instance(logMessage, loggingOn, instanceEnvironment, "fmi3InstantiateModelExchange",
                       "model exchange is not offered by this FMU (co-simulation only)");
  return nullptr;
}

fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken,
                                         fmi3String /*resourcePath*/, fmi3Boolean /*visible*/, fmi3Boolean loggingOn,
                                         fmi3Boolean eventModeUsed, fmi3Boolean /*earlyReturnAllowed*/,
                                         const fmi3ValueReference[] /*requiredIntermediateVariables*/,
                                         size_t nRequiredIntermediateVariables,
                                         fmi3InstanceEnvironment instanceEnvironment,
                                         fmi3LogMessageCallback logMessage,
                                         fmi3IntermediateUpdateCallback /*intermediateUpdate*/) {
  const char* fn = "fmi3InstantiateCoSimulation";
  if (eventModeUsed) {
    log_without_instance(logMessage, loggingOn, instanceEnvironment, fn, "event mode is not offered by this FMU");
    return nullptr;
  }
  if (nRequiredIntermediateVariables > 0) {
    log_without_instance(logMessage, loggingOn, instanceEnvironment, fn,
                         "intermediate updates are not offered by this FMU");
    return nullptr;
  }
  return instantiate(fn, instanceName, instantiationToken, loggingOn, instanceEnvironment, logMessage);
}

fmi3Instance fmi3InstantiateScheduledExecution(fmi3String, fmi3String, fmi3String, fmi3Boolean,
                                               fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3LogMessageCallback logMessage, fmi3ClockUpdateCallback,
                                               fmi3LockPreemptionCallback, fmi3UnlockPreemptionCallback) {
  log_without_instance(logMessage, loggingOn, instanceEnvironment, "fmi3InstantiateScheduledExecution",
                       "scheduled execution is not offered by this FMU (co-simulation only)");
  return nullptr;
}

void fmi3FreeInstance(fmi3Instance instance) {
  pthread_mutex_lock(&live_lock);
  Instance* in = nullptr;
  for (Instance** link = &live_instances; *link != nullptr; link = &(*link)->next_live) {
    if (*link == instance) {
      in = *link;
      *link = in->next_live;
      break;
    }
  }
  pthread_mutex_unlock(&live_lock);
  if (in == nullptr) return;
  while (in->states != nullptr) free_state(*in, in->states);
  std::free(in->name);
  in->~Instance();
  std::free(in);
}

fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean /*toleranceDefined*/,
                                       fmi3Float64 /*tolerance*/, fmi3Float64 startTime, fmi3Boolean stopTimeDefined,
                                       fmi3Float64 stopTime) {
  const char* fn = "fmi3EnterInitializationMode";
  return with_instance(instance, fn, modes(Mode::kInstantiated), [&](Instance& in) {
    if (startTime != startTime) return fail(in, fn, "start time is not a number");
    if (stopTimeDefined && !(stopTime >= startTime)) {
      return fail(in, fn, "stop time %g lies before start time %g", stopTime, startTime);
    }
    in.values.time = startTime;
    in.mode = Mode::kInitialization;
    return fmi3OK;
  });
}

fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
  return with_instance(instance, "fmi3ExitInitializationMode", modes(Mode::kInitialization),
                       [&](Instance& in) {
                         in.mode = Mode::kStep;
                         return fmi3OK;
                       });
}

fmi3Status fmi3EnterEventMode(fmi3Instance instance) {
  return not_offered(instance, "fmi3EnterEventMode", "event mode");
}

fmi3Status fmi3Terminate(fmi3Instance instance) {
  return with_instance(instance, "fmi3Terminate", modes(Mode::kInitialization, Mode::kStep), [&](Instance& in) {
    in.mode = Mode::kTerminated;
    return fmi3OK;
  });
}

fmi3Status fmi3Reset(fmi3Instance instance) {
  return with_instance(instance, "fmi3Reset", kAnyMode, [&](Instance& in) {
    apply_start_values(in);
    in.mode = Mode::kInstantiated;
    return fmi3OK;
  });
}

// ---- Getting and setting values ---------------------------------------------

#define ZENTOR_FMU_GET_SET(T, ACCESS)                                                                        \
  fmi3Status fmi3Get##T(fmi3Instance instance, const fmi3ValueReference valueReferences[],                   \
                        size_t nValueReferences, fmi3##T values[], size_t nValues) {                         \
    return get_values(instance, "fmi3Get" #T, ACCESS, valueReferences, nValueReferences, values, nValues);    \
  }                                                                                                          \
  fmi3Status fmi3Set##T(fmi3Instance instance, const fmi3ValueReference valueReferences[],                   \
                        size_t nValueReferences, const fmi3##T values[], size_t nValues) {                   \
    return set_values(instance, "fmi3Set" #T, ACCESS, valueReferences, nValueReferences, values, nValues);    \
  }

ZENTOR_FMU_GET_SET(Float32, (access_of<fmi3Float32>("Float32", Type::kFloat32)))
ZENTOR_FMU_GET_SET(Float64, (access_of<fmi3Float64>("Float64", Type::kFloat64)))
ZENTOR_FMU_GET_SET(Int8, access_of<fmi3Int8>("Int8"))
ZENTOR_FMU_GET_SET(UInt8, (access_of<fmi3UInt8>("UInt8", Type::kUInt8)))
ZENTOR_FMU_GET_SET(Int16, access_of<fmi3Int16>("Int16"))
ZENTOR_FMU_GET_SET(UInt16, (access_of<fmi3UInt16>("UInt16", Type::kUInt16)))
ZENTOR_FMU_GET_SET(Int32, (access_of<fmi3Int32>("Int32", Type::kInt32)))
ZENTOR_FMU_GET_SET(UInt32, access_of<fmi3UInt32>("UInt32"))
ZENTOR_FMU_GET_SET(Int64, access_of<fmi3Int64>("Int64"))
ZENTOR_FMU_GET_SET(UInt64, access_of<fmi3UInt64>("UInt64"))
ZENTOR_FMU_GET_SET(Boolean, access_of<fmi3Boolean>("Boolean"))
ZENTOR_FMU_GET_SET(String, access_of<fmi3String>("String"))
#undef ZENTOR_FMU_GET_SET

// The model has no Binary or Clock variables: these only check the request
// (an empty one succeeds).
fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         size_t valueSizes[], fmi3Binary values[], size_t nValues) {
  const char* fn = "fmi3GetBinary";
  return with_instance(instance, fn, kGetModes, [&](Instance& in) {
    return check_request(in, fn, access_of<fmi3Binary>("Binary"), false, valueReferences, nValueReferences,
                         nValues, values != nullptr && valueSizes != nullptr);
  });
}

fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         const size_t valueSizes[], const fmi3Binary values[], size_t nValues) {
  const char* fn = "fmi3SetBinary";
  return with_instance(instance, fn, kSetModes, [&](Instance& in) {
    return check_request(in, fn, access_of<fmi3Binary>("Binary"), true, valueReferences, nValueReferences,
                         nValues, values != nullptr && valueSizes != nullptr);
  });
}

fmi3Status fmi3GetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        fmi3Clock values[]) {
  const char* fn = "fmi3GetClock";
  return with_instance(instance, fn, kGetModes, [&](Instance& in) {
    return check_request(in, fn, access_of<fmi3Clock>("Clock"), false, valueReferences, nValueReferences,
                         nValueReferences, values != nullptr);
  });
}

fmi3Status fmi3SetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        const fmi3Clock values[]) {
  const char* fn = "fmi3SetClock";
  return with_instance(instance, fn, kSetModes, [&](Instance& in) {
    return check_request(in, fn, access_of<fmi3Clock>("Clock"), true, valueReferences, nValueReferences,
                         nValueReferences, values != nullptr);
  });
}

// ---- Capabilities not offered -------------------------------------------------

fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance instance, fmi3ValueReference, size_t*) {
  return not_offered(instance, "fmi3GetNumberOfVariableDependencies", "per-element dependency information");
}

fmi3Status fmi3GetVariableDependencies(fmi3Instance instance, fmi3ValueReference, size_t[], fmi3ValueReference[],
                                       size_t[], fmi3DependencyKind[], size_t) {
  return not_offered(instance, "fmi3GetVariableDependencies", "per-element dependency information");
}

fmi3Status fmi3GetDirectionalDerivative(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                        const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                        fmi3Float64[], size_t) {
  return not_offered(instance, "fmi3GetDirectionalDerivative", "a directional derivative");
}

fmi3Status fmi3GetAdjointDerivative(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                    const fmi3ValueReference[], size_t, const fmi3Float64[], size_t, fmi3Float64[],
                                    size_t) {
  return not_offered(instance, "fmi3GetAdjointDerivative", "an adjoint derivative");
}

fmi3Status fmi3EnterConfigurationMode(fmi3Instance instance) {
  return not_offered(instance, "fmi3EnterConfigurationMode", "configuration mode (no structural parameters)");
}

fmi3Status fmi3ExitConfigurationMode(fmi3Instance instance) {
  return not_offered(instance, "fmi3ExitConfigurationMode", "configuration mode (no structural parameters)");
}

fmi3Status fmi3GetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Float64[],
                                  fmi3IntervalQualifier[]) {
  return not_offered(instance, "fmi3GetIntervalDecimal", "clocks");
}

fmi3Status fmi3GetIntervalFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3UInt64[],
                                   fmi3UInt64[], fmi3IntervalQualifier[]) {
  return not_offered(instance, "fmi3GetIntervalFraction", "clocks");
}

fmi3Status fmi3GetShiftDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Float64[]) {
  return not_offered(instance, "fmi3GetShiftDecimal", "clocks");
}

fmi3Status fmi3GetShiftFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3UInt64[],
                                fmi3UInt64[]) {
  return not_offered(instance, "fmi3GetShiftFraction", "clocks");
}

fmi3Status fmi3SetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Float64[]) {
  return not_offered(instance, "fmi3SetIntervalDecimal", "clocks");
}

fmi3Status fmi3SetIntervalFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                   const fmi3UInt64[]) {
  return not_offered(instance, "fmi3SetIntervalFraction", "clocks");
}

fmi3Status fmi3SetShiftDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Float64[]) {
  return not_offered(instance, "fmi3SetShiftDecimal", "clocks");
}

fmi3Status fmi3SetShiftFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                const fmi3UInt64[]) {
  return not_offered(instance, "fmi3SetShiftFraction", "clocks");
}

fmi3Status fmi3EvaluateDiscreteStates(fmi3Instance instance) {
  return not_offered(instance, "fmi3EvaluateDiscreteStates", "event mode");
}

fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*,
                                    fmi3Boolean*, fmi3Float64*) {
  return not_offered(instance, "fmi3UpdateDiscreteStates", "event mode");
}

fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) {
  return not_offered(instance, "fmi3EnterContinuousTimeMode", "model exchange");
}

fmi3Status fmi3CompletedIntegratorStep(fmi3Instance instance, fmi3Boolean, fmi3Boolean*, fmi3Boolean*) {
  return not_offered(instance, "fmi3CompletedIntegratorStep", "model exchange");
}

fmi3Status fmi3SetTime(fmi3Instance instance, fmi3Float64) {
  return not_offered(instance, "fmi3SetTime", "model exchange");
}

fmi3Status fmi3SetContinuousStates(fmi3Instance instance, const fmi3Float64[], size_t) {
  return not_offered(instance, "fmi3SetContinuousStates", "model exchange");
}

fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance instance, fmi3Float64[], size_t) {
  return not_offered(instance, "fmi3GetContinuousStateDerivatives", "model exchange");
}

fmi3Status fmi3GetEventIndicators(fmi3Instance instance, fmi3Float64[], size_t) {
  return not_offered(instance, "fmi3GetEventIndicators", "model exchange");
}

fmi3Status fmi3GetContinuousStates(fmi3Instance instance, fmi3Float64[], size_t) {
  return not_offered(instance, "fmi3GetContinuousStates", "model exchange");
}

fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance instance, fmi3Float64[], size_t) {
  return not_offered(instance, "fmi3GetNominalsOfContinuousStates", "model exchange");
}

fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance instance, size_t*) {
  return not_offered(instance, "fmi3GetNumberOfEventIndicators", "model exchange");
}

fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance instance, size_t*) {
  return not_offered(instance, "fmi3GetNumberOfContinuousStates", "model exchange");
}

fmi3Status fmi3EnterStepMode(fmi3Instance instance) {
  return not_offered(instance, "fmi3EnterStepMode", "event mode");
}

fmi3Status fmi3GetOutputDerivatives(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Int32[],
                                    fmi3Float64[], size_t) {
  return not_offered(instance, "fmi3GetOutputDerivatives", "output derivatives");
}

fmi3Status fmi3ActivateModelPartition(fmi3Instance instance, fmi3ValueReference, fmi3Float64) {
  return not_offered(instance, "fmi3ActivateModelPartition", "scheduled execution");
}

// ---- The step ----------------------------------------------------------------

fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                      fmi3Float64 communicationStepSize, fmi3Boolean /*noSetFMUStatePriorToCurrentPoint*/,
                      fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation, fmi3Boolean* earlyReturn,
                      fmi3Float64* lastSuccessfulTime) {
  const char* fn = "fmi3DoStep";
  return with_instance(instance, fn, modes(Mode::kStep), [&](Instance& in) {
    if (!(communicationStepSize > 0.0)) {
      return fail(in, fn, "communication step size %g is not positive", communicationStepSize);
    }
    if (currentCommunicationPoint != currentCommunicationPoint) {
      return fail(in, fn, "communication point is not a number");
    }
    if (eventHandlingNeeded == nullptr || terminateSimulation == nullptr || earlyReturn == nullptr ||
        lastSuccessfulTime == nullptr) {
      return fail(in, fn, "a result argument is null");
    }
    step_frame(in);
    // The step's end, as the importer computes it.
    in.values.time = currentCommunicationPoint + communicationStepSize;
    *eventHandlingNeeded = false;
    *terminateSimulation = false;
    *earlyReturn = false;
    *lastSuccessfulTime = in.values.time;
    return fmi3OK;
  });
}

// ---- FMU state -----------------------------------------------------------------

fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  const char* fn = "fmi3GetFMUState";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    SavedState* s = nullptr;
    const fmi3Status found = state_to_overwrite(in, fn, FMUState, s);
    if (found != fmi3OK) return found;
    if (s == nullptr) s = new_state(in);
    if (s == nullptr) return fail(in, fn, "out of memory");
    s->values = in.values;
    *FMUState = s;
    return fmi3OK;
  });
}

fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState FMUState) {
  const char* fn = "fmi3SetFMUState";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    SavedState* s = nullptr;
    const fmi3Status found = find_state(in, fn, FMUState, s);
    if (found != fmi3OK) return found;
    in.values = s->values;
    return fmi3OK;
  });
}

fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  const char* fn = "fmi3FreeFMUState";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    if (FMUState == nullptr) return fail(in, fn, "no FMU state given");
    if (*FMUState == nullptr) return fmi3OK;  // nothing to free
    SavedState* s = nullptr;
    const fmi3Status found = find_state(in, fn, *FMUState, s);
    if (found != fmi3OK) return found;
    free_state(in, s);
    *FMUState = nullptr;
    return fmi3OK;
  });
}

fmi3Status fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState FMUState, size_t* size) {
  const char* fn = "fmi3SerializedFMUStateSize";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    SavedState* s = nullptr;
    const fmi3Status found = find_state(in, fn, FMUState, s);
    if (found != fmi3OK) return found;
    if (size == nullptr) return fail(in, fn, "no place for the size given");
    *size = kSerializedStateSize;
    return fmi3OK;
  });
}

fmi3Status fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState FMUState, fmi3Byte serializedState[],
                                 size_t size) {
  const char* fn = "fmi3SerializeFMUState";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    SavedState* s = nullptr;
    const fmi3Status found = find_state(in, fn, FMUState, s);
    if (found != fmi3OK) return found;
    if (serializedState == nullptr) return fail(in, fn, "no buffer given");
    if (size != kSerializedStateSize) {
      return fail(in, fn, "buffer of %zu bytes; a serialized state takes %zu", size, kSerializedStateSize);
    }
    serialize_state(s->values, serializedState);
    return fmi3OK;
  });
}

fmi3Status fmi3DeserializeFMUState(fmi3Instance instance, const fmi3Byte serializedState[], size_t size,
                                   fmi3FMUState* FMUState) {
  const char* fn = "fmi3DeserializeFMUState";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    SavedState* s = nullptr;
    const fmi3Status found = state_to_overwrite(in, fn, FMUState, s);
    if (found != fmi3OK) return found;
    if (serializedState == nullptr && size > 0) return fail(in, fn, "no bytes given");
    // Decoded into a scratch copy first: a refused byte string changes nothing.
    SavedState* scratch = new_state(in);
    if (scratch == nullptr) return fail(in, fn, "out of memory");
    const char* problem = deserialize_state(serializedState, size, scratch->values);
    if (problem != nullptr) {
      free_state(in, scratch);
      return fail(in, fn, "refused: %s", problem);
    }
    if (s != nullptr) {
      s->values = scratch->values;
      free_state(in, scratch);
      scratch = s;
    }
    *FMUState = scratch;
    return fmi3OK;
  });
}

}  // extern "C"
