// The FMI 3.0 co-simulation layer: every function of the FMI 3.0 C API,
// exported from the FMU's binary, over the model that model_interface.hpp
// describes.
// This file knows the model only through its variable table, its values and
// its step: instances and their life cycle (the mode machine), logging, get
// and set by value reference, FMU states, and the functions this FMU does not
// offer.
//
// An instance owns its values, so any number of instances can live in one
// process and run on different threads. Each fmi3DoStep runs the model's step
// once, whatever the step size. Misuse (a call out of order, an unknown value
// reference, a wrong number of values, a null instance, setting an output, a
// step that does not start at the instance's time or ends past its stop time)
// returns fmi3Error and, with logging on, explains itself through the
// importer's log callback; the instance stays as it was.
//
// On Windows (mingw-w64) the printf family is mingw-w64's own C99 one, linked
// in, rather than the system C runtime's, which lacks C99 conversions such as
// %zu on older Windows.
#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
#define __USE_MINGW_ANSI_STDIO 1
#endif
#define ZENTOR_FMI3_DECLARE_FUNCTIONS
#include "fmi3_api.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>
#include <type_traits>

#include "fmu_state.hpp"
#include "model_interface.hpp"

#if defined(__MINGW32__)
// Under mingw-w64 the gnu_printf archetype has the compiler check each format string and its
// arguments against the C99 printf that __USE_MINGW_ANSI_STDIO selects, so %zu and %lld in the
// messages below are checked as the C99 printf reads them.
#define ZENTOR_FMU_PRINTF(format_at, args_at) __attribute__((format(gnu_printf, format_at, args_at)))
#elif defined(__GNUC__)
// With GCC or Clang elsewhere, the plain printf archetype has the compiler check every fail and
// log call's arguments against its format string.
#define ZENTOR_FMU_PRINTF(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#else
// Other compilers get no format checking; the macro expands to nothing, so the declarations still
// compile.
#define ZENTOR_FMU_PRINTF(format_at, args_at)
#endif

namespace zentor_fmu {
namespace {

// The mode masks treat each Mode value as a bit: this overload ends the recursion by turning one
// mode into its unsigned value.
constexpr unsigned modes(Mode a) { return static_cast<unsigned>(a); }
template <class... More>
constexpr unsigned modes(Mode a, More... more) {
  // Folds any number of modes into one mask at compile time. For example,
  // modes(Mode::kInitialization, Mode::kStep) ORs the two values, which is the mask fmi3Terminate
  // passes.
  return static_cast<unsigned>(a) | modes(more...);
}

// All four modes that mode_name knows. It is used by calls that are valid in every state: reset,
// debug logging, the FMU-state functions and the refusals of capabilities not offered.
constexpr unsigned kAnyMode = modes(Mode::kInstantiated, Mode::kInitialization, Mode::kStep, Mode::kTerminated);
// Every variable has a value from instantiation on (start values, outputs
// zero until the first step); inputs and tunable parameters can be set until
// the simulation terminates.
constexpr unsigned kGetModes = kAnyMode;
// Leaves out kTerminated, so any set after fmi3Terminate is refused as "not allowed in the
// terminated state" until fmi3Reset.
constexpr unsigned kSetModes = modes(Mode::kInstantiated, Mode::kInitialization, Mode::kStep);

// Gives the text that fills "not allowed in %s" when with_instance refuses a call for the
// instance's mode.
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kInstantiated: return "the instantiated state";
    case Mode::kInitialization: return "initialization mode";
    case Mode::kStep: return "step mode";
    case Mode::kTerminated: return "the terminated state";
  }
  // Reached only by a value outside the four enumerators, since every case returns. It keeps the
  // function from ending without a return value.
  return "?";
}

// Two instants agree when they differ by at most this fraction of the largest
// of their magnitudes and the step size: room for an importer's rounding
// (25 steps of 0.04 s added up end within a few units in the last place of
// 1.0), far below any step a simulation takes.
constexpr double kTimeTolerance = 1e-9;

// Worked example: a = 1.0, b = 1.0 + 2e-16, step = 0.04 gives scale = 1, limit 1e-9, so the two
// agree. Including the step keeps the test usable near zero: a = 0, b = 1e-12, step = 0.04 gives
// limit 4e-11, so they agree. When all three are zero the limit is zero and only exact equality
// passes.
bool same_instant(double a, double b, double step) {
  const double scale = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), std::fabs(step));
  return std::fabs(a - b) <= kTimeTolerance * scale;
}

// One FMU state handed to the importer: a copy of the instance's snapshot,
// linked into the instance's list so that any pointer the importer passes
// back is checked before use.
struct SavedState {
  // Link to the next saved state of the same instance; new_state pushes at the head, so the list
  // runs newest first.
  SavedState* next;
  // Filled by assignment from Instance::now in fmi3GetFMUState and fmi3DeserializeFMUState, and
  // assigned back to now in fmi3SetFMUState.
  Snapshot snapshot;
};

// The object behind every fmi3Instance handle. instantiate builds it by placement new in calloc
// memory, and fmi3FreeInstance destroys it and frees that memory.
struct Instance {
  // Link in live_instances; it is read and written only while a LiveLock is held.
  Instance* next_live = nullptr;
  // The instance's own heap copy of the importer's instance name. It prefixes every logged message
  // and is freed with the instance.
  char* name = nullptr;
  // Opaque pointer that the code never reads; it is passed back unchanged as the first argument of
  // each log callback.
  fmi3InstanceEnvironment environment = nullptr;
  fmi3LogMessageCallback log = nullptr;
  // Decides whether fail reports anything. It is set at instantiation and changed only by
  // fmi3SetDebugLogging.
  bool logging = false;
  // Head of the instance's saved FMU states; fmi3FreeInstance frees every one that is left.
  SavedState* states = nullptr;
  Snapshot now;  // mode, stop time and values
};

// Every live instance of the process: a call with any other pointer (null,
// foreign, or freed while its address is not reused) is refused before it is
// used.
// Held for a few pointer steps at a time, so a spin lock: plain C++, no
// threading library to link.
class LiveLock {
 public:
  // Spins until this thread is the one that sets the flag. Acquire ordering makes the previous
  // holder's writes to the live list visible here.
  LiveLock() {
    while (held_.test_and_set(std::memory_order_acquire)) {
    }
  }
  // Clearing with release ordering publishes this holder's list changes to the next acquirer.
  // Because the lock is a scope object, every return path unlocks it.
  ~LiveLock() { held_.clear(std::memory_order_release); }
  // A copy would clear the flag a second time, so copying and assignment are deleted.
  LiveLock(const LiveLock&) = delete;
  LiveLock& operator=(const LiveLock&) = delete;

 private:
  // One flag for the whole process, because all instances share the single live_instances list.
  static std::atomic_flag held_;
};
// Starts clear, so the first LiveLock takes it at once.
std::atomic_flag LiveLock::held_ = ATOMIC_FLAG_INIT;
// Singly linked list of every instance that instantiate has returned and fmi3FreeInstance has not
// yet removed; the newest is at the head.
Instance* live_instances = nullptr;

// Checks a handle by comparing its address with each live instance, without dereferencing the
// handle. A null, foreign or already-freed pointer gives nullptr. The lock is released when the
// function returns.
Instance* lookup(fmi3Instance instance) {
  if (instance == nullptr) return nullptr;
  LiveLock hold;
  Instance* found = live_instances;
  while (found != nullptr && found != instance) found = found->next_live;
  return found;
}

// Builds the message in two stack buffers. The caller's text is formatted first into 400 bytes,
// then prefixed with "name: function: " into 512; both calls truncate an overlong text. Example:
// instance "ctrl" refusing a zero step logs "ctrl: fmi3DoStep: communication step size 0 is not
// positive".
void log_to(fmi3LogMessageCallback log, fmi3InstanceEnvironment environment, const char* name, fmi3Status status,
            const char* fn, const char* format, va_list args) {
  char what[400];
  std::vsnprintf(what, sizeof what, format, args);
  char message[512];
  std::snprintf(message, sizeof message, "%s: %s: %s", name, fn, what);
  // Every message goes out under the single category kLogCategory, with the status the caller
  // passed.
  log(environment, status, kLogCategory, message);
}

// The one way a call refuses. It logs only when logging is on and a callback was given, and it
// returns fmi3Error either way, so callers can return its result directly.
ZENTOR_FMU_PRINTF(3, 4) fmi3Status fail(const Instance& in, const char* fn, const char* format, ...) {
  if (in.logging && in.log != nullptr) {
    va_list args;
    // va_start and va_end bracket a single use of the list, which log_to consumes.
    va_start(args, format);
    log_to(in.log, in.environment, in.name, fmi3Error, fn, format, args);
    va_end(args);
  }
  return fmi3Error;
}

// Runs `body` on the instance when it is live and in one of the `allowed` modes.
template <class Body>
fmi3Status with_instance(fmi3Instance instance, const char* fn, unsigned allowed, Body body) {
  // The model's floating-point environment, whatever the importer's; the
  // importer's comes back exactly as it was.
  [[maybe_unused]] const FloatingPointScope environment;
  // A handle that is not live cannot be logged to, because the callback is stored in the Instance
  // itself.
  Instance* in = lookup(instance);
  if (in == nullptr) return fmi3Error;  // nobody to log to
  // ANDs the current mode's bit with the mask. fmi3DoStep passes only kStep, so a step in
  // initialization mode gives 0 and is refused with "not allowed in initialization mode".
  if ((static_cast<unsigned>(in->now.mode) & allowed) == 0) {
    return fail(*in, fn, "not allowed in %s", mode_name(in->now.mode));
  }
  // The body runs only after both checks pass, and its status is returned unchanged.
  return body(*in);
}

// Functions of the interface types and capabilities this FMU does not offer.
fmi3Status not_offered(fmi3Instance instance, const char* fn, const char* what) {
  // The handle is still checked: an unknown handle gets a plain fmi3Error, while a live one in any
  // mode gets a logged refusal that names the missing capability.
  return with_instance(instance, fn, kAnyMode,
                       [&](Instance& in) { return fail(in, fn, "%s is not offered by this FMU", what); });
}

// ---- Values by value reference --------------------------------------------

// The C type of a get/set function and, when the FMI layer stores variables
// of it, their type in the table.
struct Access {
  const char* type_name;  // as in the function name: "Float32", "Binary", ...
  // False for the types the table has no variables of; check_request then refuses every known
  // reference as being of another type.
  bool has_variables;
  // Meaningful only when has_variables is true. check_request tests has_variables first, so the
  // kFloat64 placeholder from not_stored is never compared.
  Type type;
};

// Used by the macro-generated get and set functions; the name comes from type_name(type), so
// messages match the function names.
constexpr Access stored(Type type) { return {type_name(type), true, type}; }
// Used by check_only for String, Binary and Clock, which the table does not store.
constexpr Access not_stored(const char* name) { return {name, false, Type::kFloat64}; }

// Checks one get or set request before anything is read or written.
fmi3Status check_request(const Instance& in, const char* fn, const Access& a, bool set,
                         const fmi3ValueReference* vrs, size_t nvr, size_t n_values, bool values_given) {
  // Checked before the loop reads vrs[i]. A null array with nvr = 0 passes.
  if (nvr > 0 && vrs == nullptr) return fail(in, fn, "%zu value references but no array of them", nvr);
  // Counts elements, not references: a reference to a scalar adds 1 and one to a 3-element array
  // adds 3, so those two references need n_values = 4.
  size_t total = 0;
  for (size_t i = 0; i < nvr; ++i) {
    const Variable* var = find_variable(vrs[i]);
    // Nothing has been read or written yet, so refusing here leaves the instance and the caller's
    // array untouched.
    if (var == nullptr) return fail(in, fn, "unknown value reference %u", vrs[i]);
    // The type must match exactly: a Float64 variable asked for through fmi3GetFloat32 is refused.
    // For types with no stored variables, every known reference fails here, so only an empty
    // request gets through.
    if (!a.has_variables || var->type != a.type) {
      return fail(in, fn, "value reference %u (%s) is of type %s, not %s", vrs[i], var->name,
                  type_name(var->type), a.type_name);
    }
    // Get and set share this check, but only a set refuses outputs and the independent variable.
    // Time is moved only by the life-cycle calls, the step and the FMU-state calls.
    if (set && (var->causality == Causality::kOutput || var->causality == Causality::kIndependent)) {
      return fail(in, fn, "%s (value reference %u) cannot be set: it is %s", var->name, vrs[i],
                  var->causality == Causality::kOutput ? "an output" : "the independent variable");
    }
    total += element_count(*var);
  }
  // The count must match exactly; both too many and too few values are refused.
  if (n_values != total) {
    return fail(in, fn, "%zu values given for value references that hold %zu", n_values, total);
  }
  // A null values array is accepted only when there are no elements, so an empty call with null
  // arrays succeeds.
  if (total > 0 && !values_given) return fail(in, fn, "%zu values requested but no array for them", total);
  return fmi3OK;
}

template <class T>
fmi3Status get_values(fmi3Instance instance, const char* fn, const Access& a, const fmi3ValueReference* vrs,
                      size_t nvr, T* values, size_t n_values) {
  // Allowed in every mode, so values stay readable after fmi3Terminate.
  return with_instance(instance, fn, kGetModes, [&](Instance& in) {
    // All checks come before the first copy, so a refused call writes nothing into values.
    const fmi3Status checked = check_request(in, fn, a, false, vrs, nvr, n_values, values != nullptr);
    if (checked != fmi3OK) return checked;
    // at is the index in the flat values array where this reference's elements start. It advances
    // by the element count in the order of vrs, so a duplicate reference is copied twice.
    for (size_t i = 0, at = 0; i < nvr; ++i) {
      const Variable& var = *find_variable(vrs[i]);
      // Copies var.bytes bytes of the instance's own storage, which keeps instances independent.
      // The static_assert in ZENTOR_FMU_GET_SET ties the size of each fmi3 C type to the stored
      // element type.
      std::memcpy(values + at, storage_of(in.now.values, var), var.bytes);
      at += element_count(var);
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
      const size_t n = element_count(var);
      // values_valid judges the whole block of one variable at once.
      if (!values_valid(var, values + at, n)) {
        // Integer types other than bool look for the first element out of range, so the message
        // can name its value. Float and bool values fall through to the general message.
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
          for (size_t k = 0; k < n; ++k) {
            if (!values_valid(var, values + at + k, 1)) {
              // Casting to long long lets one %lld format serve every integer width.
              return fail(in, fn, "%s = %lld is outside its range %.17g to %.17g", var.name,
                          static_cast<long long>(values[at + k]), var.min, var.max);
            }
          }
        }
        // Reached for non-integer types, or when no single element was out of range on its own.
        return fail(in, fn, "a value of %s is outside its range %.17g to %.17g", var.name, var.min, var.max);
      }
      at += n;
    }
    // The second pass writes only after every block has passed. With a duplicate reference the
    // later value wins: setting the same scalar to 1 and then 2 in one call leaves 2.
    for (size_t i = 0, at = 0; i < nvr; ++i) {
      const Variable& var = *find_variable(vrs[i]);
      std::memcpy(storage_of(in.now.values, var), values + at, var.bytes);
      at += element_count(var);
    }
    return fmi3OK;
  });
}

// ---- FMU states -----------------------------------------------------------

// The saved state `state` if it belongs to `in`, else nullptr.
SavedState* owned_state(const Instance& in, const void* state) {
  // Linear search by address. A pointer that belongs to another instance, or that was already
  // freed, is not found and is never dereferenced.
  for (SavedState* s = in.states; s != nullptr; s = s->next) {
    if (s == state) return s;
  }
  return nullptr;
}

SavedState* new_state(Instance& in) {
  // calloc zeroes the block before SavedState is constructed in it.
  void* mem = std::calloc(1, sizeof(SavedState));
  // On failure the list is untouched and the caller reports out of memory.
  if (mem == nullptr) return nullptr;
  SavedState* s = new (mem) SavedState;
  // Pushing at the head makes the new state visible to owned_state at once.
  s->next = in.states;
  in.states = s;
  return s;
}

void free_state(Instance& in, SavedState* state) {
  // Walks the links themselves, so unlinking the head needs no special case. A state not in the
  // list is ignored.
  for (SavedState** link = &in.states; *link != nullptr; link = &(*link)->next) {
    if (*link == state) {
      *link = state->next;
      // Released with std::free, which matches the calloc in new_state.
      std::free(state);
      return;
    }
  }
}

// The importer's FMU state: one of this instance's, or a logged error.
fmi3Status find_state(const Instance& in, const char* fn, const void* state, SavedState*& out) {
  // Null gets its own message, which is clearer than "not an FMU state of this instance".
  if (state == nullptr) return fail(in, fn, "no FMU state given");
  out = owned_state(in, state);
  // %p prints the rejected pointer without dereferencing it.
  if (out == nullptr) return fail(in, fn, "%p is not an FMU state of this instance", state);
  return fmi3OK;
}

// The state an importer hands in to be overwritten: *place if it is not null
// (then it must be one of this instance's), else none (`out` stays null).
fmi3Status state_to_overwrite(const Instance& in, const char* fn, fmi3FMUState* place, SavedState*& out) {
  // Reset first, so callers can test out on every return path.
  out = nullptr;
  if (place == nullptr) return fail(in, fn, "no place for the FMU state given");
  // A null *place asks for a new state; a non-null one must be owned by this instance and is then
  // overwritten in place.
  return *place == nullptr ? fmi3OK : find_state(in, fn, *place, out);
}

// ---- Instantiation ---------------------------------------------------------

ZENTOR_FMU_PRINTF(5, 6)
void log_without_instance(fmi3LogMessageCallback log, bool logging, fmi3InstanceEnvironment environment,
                          const char* fn, const char* format, ...) {
  // Honours loggingOn and a null callback just as fail does. Without an instance, messages carry
  // kModelIdentifier where the instance name would go.
  if (!logging || log == nullptr) return;
  va_list args;
  va_start(args, format);
  log_to(log, environment, kModelIdentifier, fmi3Error, fn, format, args);
  va_end(args);
}

// Validates the name and the token, allocates both blocks, and only then links the instance into
// the live list. A failed instantiation therefore leaves nothing allocated and nothing live.
Instance* instantiate(const char* fn, fmi3String name, fmi3String token, bool logging,
                      fmi3InstanceEnvironment environment, fmi3LogMessageCallback log) {
  // An empty name is refused as well as a null one.
  if (name == nullptr || name[0] == '\0') {
    log_without_instance(log, logging, environment, fn, "an instance needs a name");
    return nullptr;
  }
  // A null token is refused before strcmp, which would otherwise dereference it.
  if (token == nullptr || std::strcmp(token, kInstantiationToken) != 0) {
    log_without_instance(log, logging, environment, fn,
                         "instantiation token %s does not match this FMU's %s (a modelDescription.xml of "
                         "another build?)",
                         token == nullptr ? "(null)" : token, kInstantiationToken);
    return nullptr;
  }
  void* mem = std::calloc(1, sizeof(Instance));
  // The size includes the terminator, so one memcpy copies a complete string.
  const size_t name_size = std::strlen(name) + 1;
  char* own_name = static_cast<char*>(std::malloc(name_size));
  // When either allocation fails, both are freed; std::free of a null pointer does nothing.
  if (mem == nullptr || own_name == nullptr) {
    std::free(mem);
    std::free(own_name);
    log_without_instance(log, logging, environment, fn, "out of memory");
    return nullptr;
  }
  std::memcpy(own_name, name, name_size);
  // Value-initialising placement new applies the default member initialisers, so log, states and
  // the others start out null.
  Instance* in = new (mem) Instance();
  in->name = own_name;
  in->environment = environment;
  in->log = log;
  in->logging = logging;
  // now gets its initial content from start_snapshot, the same call fmi3Reset uses.
  start_snapshot(in->now);
  // The lock is taken only for the push, after the instance is complete, so lookup never finds a
  // half-built instance.
  LiveLock hold;
  in->next_live = live_instances;
  live_instances = in;
  return in;
}

// The types the table has no variables of (String, Binary, Clock): a request
// is checked like any other, so an empty one succeeds and any other is
// refused with its reason.
fmi3Status check_only(fmi3Instance instance, const char* fn, const char* type, bool set,
                      const fmi3ValueReference* vrs, size_t nvr, size_t n_values, bool values_given) {
  // A set selects kSetModes, so a String, Binary or Clock set after fmi3Terminate is refused on
  // its mode before any reference is examined.
  return with_instance(instance, fn, set ? kSetModes : kGetModes, [&](Instance& in) {
    // With not_stored, a known reference is refused as being of another type and an unknown one as
    // unknown.
    return check_request(in, fn, not_stored(type), set, vrs, nvr, n_values, values_given);
  });
}

}  // namespace
}  // namespace zentor_fmu

using namespace zentor_fmu;

extern "C" {

// ---- Version, logging, life cycle ------------------------------------------

const char* fmi3GetVersion(void) { return fmi3Version; }

// Every category is checked before logging changes, so a bad list leaves the setting as it was.
// With nCategories = 0 the call only switches logging on or off.
fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                               const fmi3String categories[]) {
  const char* fn = "fmi3SetDebugLogging";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    if (nCategories > 0 && categories == nullptr) {
      return fail(in, fn, "%zu categories but no array of them", nCategories);
    }
    for (size_t i = 0; i < nCategories; ++i) {
      // This FMU has exactly one category, kLogCategory; any other name, or a null entry, is
      // refused.
      if (categories[i] == nullptr || std::strcmp(categories[i], kLogCategory) != 0) {
        return fail(in, fn, "unknown log category %s (this FMU has %s)",
                    categories[i] == nullptr ? "(null)" : categories[i], kLogCategory);
      }
    }
    // Refusals inside this call are logged under the old setting; turning logging off silences
    // later calls to fail.
    in.logging = loggingOn;
    return fmi3OK;
  });
}

fmi3Instance fmi3InstantiateModelExchange(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean loggingOn,
                                          fmi3InstanceEnvironment instanceEnvironment,
                                          fmi3LogMessageCallback logMessage) {
  // No instance is made. The refusal is logged only when loggingOn is set and a callback was
  // given, and the null return tells the importer.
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
  // Refused before instantiate, so nothing is allocated. resourcePath, visible, earlyReturnAllowed
  // and intermediateUpdate are accepted and not used.
  if (eventModeUsed) {
    log_without_instance(logMessage, loggingOn, instanceEnvironment, fn, "event mode is not offered by this FMU");
    return nullptr;
  }
  // Only the count is checked, so a null array with a zero count is accepted.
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
  // Like model exchange: no instance is made, and the reason is logged when logging is on.
  log_without_instance(logMessage, loggingOn, instanceEnvironment, "fmi3InstantiateScheduledExecution",
                       "scheduled execution is not offered by this FMU (co-simulation only)");
  return nullptr;
}

void fmi3FreeInstance(fmi3Instance instance) {
  // The instance is unlinked under the lock and freed after the lock is released, which keeps the
  // lock held only for pointer steps.
  Instance* in = nullptr;
  {
    LiveLock hold;
    for (Instance** link = &live_instances; *link != nullptr; link = &(*link)->next_live) {
      if (*link == instance) {
        in = *link;
        *link = in->next_live;
        break;
      }
    }
  }
  // A null or unknown handle, such as one freed twice, is ignored silently; there is no status to
  // return.
  if (in == nullptr) return;
  while (in->states != nullptr) free_state(*in, in->states);
  std::free(in->name);
  // The destructor is called by hand because the instance was built by placement new; its memory
  // then goes back with std::free.
  in->~Instance();
  std::free(in);
}

fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean /*toleranceDefined*/,
                                       fmi3Float64 /*tolerance*/, fmi3Float64 startTime, fmi3Boolean stopTimeDefined,
                                       fmi3Float64 stopTime) {
  const char* fn = "fmi3EnterInitializationMode";
  // Allowed only from the instantiated state.
  return with_instance(instance, fn, modes(Mode::kInstantiated), [&](Instance& in) {
    // NaN is checked before isfinite so that it gets its own message; isfinite then catches the
    // infinities.
    if (std::isnan(startTime)) return fail(in, fn, "start time is not a number");
    if (!std::isfinite(startTime)) return fail(in, fn, "start time %g is not finite", startTime);
    // !(stopTime >= startTime) refuses a NaN stop time as well. A stop time equal to the start
    // time is allowed.
    if (stopTimeDefined && !(stopTime >= startTime)) {
      return fail(in, fn, "stop time %g lies before start time %g", stopTime, startTime);
    }
    // The FMU's time starts at startTime; fmi3DoStep's first communication point must match it.
    set_time(in.now.values, startTime);
    in.now.stop_time_defined = stopTimeDefined;
    // 0.0 is only a filler when no stop time is defined; fmi3DoStep tests stop_time_defined before
    // it reads stop_time.
    in.now.stop_time = stopTimeDefined ? stopTime : 0.0;
    // The mode changes last, after every check, so a refused call leaves the instance in the
    // instantiated state.
    in.now.mode = Mode::kInitialization;
    return fmi3OK;
  });
}

fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
  // Allowed only from initialization mode; it leads into step mode, the only mode in which
  // fmi3DoStep runs.
  return with_instance(instance, "fmi3ExitInitializationMode", modes(Mode::kInitialization),
                       [&](Instance& in) {
                         in.now.mode = Mode::kStep;
                         return fmi3OK;
                       });
}

fmi3Status fmi3EnterEventMode(fmi3Instance instance) {
  // Refused with a logged reason in any mode, since instances are created without event mode.
  return not_offered(instance, "fmi3EnterEventMode", "event mode");
}

fmi3Status fmi3Terminate(fmi3Instance instance) {
  // Refused from the instantiated or terminated state. After this call, only get, reset, the
  // FMU-state functions and freeing remain allowed.
  return with_instance(instance, "fmi3Terminate", modes(Mode::kInitialization, Mode::kStep), [&](Instance& in) {
    in.now.mode = Mode::kTerminated;
    return fmi3OK;
  });
}

fmi3Status fmi3Reset(fmi3Instance instance) {
  // Allowed in any mode. It gives now the same start_snapshot content as instantiation. The saved
  // FMU states are not touched and stay valid.
  return with_instance(instance, "fmi3Reset", kAnyMode, [&](Instance& in) {
    start_snapshot(in.now);
    return fmi3OK;
  });
}

// ---- Getting and setting values ---------------------------------------------

// Every type of the table's variables: get and set through the table.
#define ZENTOR_FMU_GET_SET(T, element)                                                                     \
  fmi3Status fmi3Get##T(fmi3Instance instance, const fmi3ValueReference valueReferences[],                  \
                        size_t nValueReferences, fmi3##T values[], size_t nValues) {                        \
    static_assert(sizeof(fmi3##T) == sizeof(element), "stored as its C type");                               \
    return get_values(instance, "fmi3Get" #T, stored(Type::k##T), valueReferences, nValueReferences, values,  \
                      nValues);                                                                              \
  }                                                                                                         \
  fmi3Status fmi3Set##T(fmi3Instance instance, const fmi3ValueReference valueReferences[],                  \
                        size_t nValueReferences, const fmi3##T values[], size_t nValues) {                  \
    return set_values(instance, "fmi3Set" #T, stored(Type::k##T), valueReferences, nValueReferences, values,  \
                      nValues);                                                                              \
  }
// Expands one get/set pair for each type in ZENTOR_FMI3_VARIABLE_TYPES. Each pair passes
// stored(Type::kT), so check_request compares every reference with that table type. The
// static_assert stops the build if an fmi3 C type's size differs from the type it is stored as.
ZENTOR_FMI3_VARIABLE_TYPES(ZENTOR_FMU_GET_SET)
#undef ZENTOR_FMU_GET_SET

fmi3Status fmi3GetString(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         fmi3String values[], size_t nValues) {
  // The table has no String variables, so only an empty request succeeds.
  return check_only(instance, "fmi3GetString", "String", false, valueReferences, nValueReferences, nValues,
                    values != nullptr);
}

fmi3Status fmi3SetString(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         const fmi3String values[], size_t nValues) {
  return check_only(instance, "fmi3SetString", "String", true, valueReferences, nValueReferences, nValues,
                    values != nullptr);
}

fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         size_t valueSizes[], fmi3Binary values[], size_t nValues) {
  // Both arrays are required for values_given, so a nonempty request with either array null would
  // be refused on that ground too.
  return check_only(instance, "fmi3GetBinary", "Binary", false, valueReferences, nValueReferences, nValues,
                    values != nullptr && valueSizes != nullptr);
}

fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         const size_t valueSizes[], const fmi3Binary values[], size_t nValues) {
  return check_only(instance, "fmi3SetBinary", "Binary", true, valueReferences, nValueReferences, nValues,
                    values != nullptr && valueSizes != nullptr);
}

// A clock request has one value per value reference.
fmi3Status fmi3GetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        fmi3Clock values[]) {
  // With nValueReferences as the value count, a nonempty request is refused at its first
  // reference, either as unknown or as being of another type.
  return check_only(instance, "fmi3GetClock", "Clock", false, valueReferences, nValueReferences, nValueReferences,
                    values != nullptr);
}

fmi3Status fmi3SetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        const fmi3Clock values[]) {
  return check_only(instance, "fmi3SetClock", "Clock", true, valueReferences, nValueReferences, nValueReferences,
                    values != nullptr);
}

// ---- Capabilities not offered -------------------------------------------------

fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance instance, fmi3ValueReference, size_t*) {
  // Like every capability not offered, this is refused for a live instance in any mode, and its
  // output arguments are left untouched.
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
  // There are no structural parameters, so configuration mode has nothing to configure.
  return not_offered(instance, "fmi3EnterConfigurationMode", "configuration mode (no structural parameters)");
}

fmi3Status fmi3ExitConfigurationMode(fmi3Instance instance) {
  return not_offered(instance, "fmi3ExitConfigurationMode", "configuration mode (no structural parameters)");
}

fmi3Status fmi3GetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Float64[],
                                  fmi3IntervalQualifier[]) {
  // The interval and shift functions all serve clocks, which the table does not have.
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
  // Discrete-state functions belong to event mode, which fmi3InstantiateCoSimulation refuses.
  return not_offered(instance, "fmi3EvaluateDiscreteStates", "event mode");
}

fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*,
                                    fmi3Boolean*, fmi3Float64*) {
  return not_offered(instance, "fmi3UpdateDiscreteStates", "event mode");
}

fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) {
  // Model exchange functions on a co-simulation instance are refused, logged, whatever the mode.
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
  // Output derivatives of any order are refused.
  return not_offered(instance, "fmi3GetOutputDerivatives", "output derivatives");
}

fmi3Status fmi3ActivateModelPartition(fmi3Instance instance, fmi3ValueReference, fmi3Float64) {
  // Model partitions belong to scheduled execution, which fmi3InstantiateScheduledExecution
  // refuses.
  return not_offered(instance, "fmi3ActivateModelPartition", "scheduled execution");
}

// ---- The step ----------------------------------------------------------------

fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                      fmi3Float64 communicationStepSize, fmi3Boolean /*noSetFMUStatePriorToCurrentPoint*/,
                      fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation, fmi3Boolean* earlyReturn,
                      fmi3Float64* lastSuccessfulTime) {
  const char* fn = "fmi3DoStep";
  // Allowed only in step mode, that is, after fmi3ExitInitializationMode and before fmi3Terminate.
  return with_instance(instance, fn, modes(Mode::kStep), [&](Instance& in) {
    const double t = currentCommunicationPoint, h = communicationStepSize;
    // Written as !(h > 0.0) so that zero, negative values and NaN are all refused by one test.
    if (!(h > 0.0)) return fail(in, fn, "communication step size %g is not positive", h);
    // +infinity passes h > 0.0 and is caught here.
    if (std::isinf(h)) return fail(in, fn, "communication step size %g is not finite", h);
    if (std::isnan(t)) return fail(in, fn, "communication point is not a number");
    if (std::isinf(t)) return fail(in, fn, "communication point %g is not finite", t);
    // A step starts where the last one ended (at the start time before the
    // first): time neither jumps nor goes back.
    const double now = time_of(in.now.values);
    // Example: with now = 1.0 and h = 0.04, t = 1.0000000000000002 passes, while t = 1.04 is
    // refused as a jump.
    if (!same_instant(t, now, h)) {
      return fail(in, fn, "communication point %.17g is not the FMU's time %.17g", t, now);
    }
    // The step's end, as the importer computes it.
    const double end = t + h;
    // Catches an overflow: t = 1e308 with h = 1e308 gives an infinite end.
    if (!std::isfinite(end)) return fail(in, fn, "the step from %g by %g ends at %g", t, h, end);
    // A step may end past the stop time by rounding only. With stop 1.0 and h = 0.04, an end of
    // 1.0000000000000002 is accepted and an end of 1.04 is refused.
    if (in.now.stop_time_defined && end > in.now.stop_time && !same_instant(end, in.now.stop_time, h)) {
      return fail(in, fn, "the step from %.17g by %.17g ends past the stop time %.17g", t, h, in.now.stop_time);
    }
    // The result pointers are checked before model_step, so this refusal too leaves the values and
    // the time unchanged.
    if (eventHandlingNeeded == nullptr || terminateSimulation == nullptr || earlyReturn == nullptr ||
        lastSuccessfulTime == nullptr) {
      return fail(in, fn, "a result argument is null");
    }
    // The model steps exactly once whatever h is. The time is then set to the importer's t + h
    // rather than to now + h, so the next communication point matches it exactly.
    model_step(in.now.values);
    set_time(in.now.values, end);
    *eventHandlingNeeded = false;
    *terminateSimulation = false;
    *earlyReturn = false;
    *lastSuccessfulTime = end;
    return fmi3OK;
  });
}

// ---- FMU state -----------------------------------------------------------------

fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  const char* fn = "fmi3GetFMUState";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    SavedState* s = nullptr;
    // Overwrites *FMUState in place when it is one of this instance's states, and makes a new
    // state when it is null.
    const fmi3Status found = state_to_overwrite(in, fn, FMUState, s);
    if (found != fmi3OK) return found;
    if (s == nullptr) s = new_state(in);
    // Refused before the importer's pointer is written, so *FMUState keeps its old value.
    if (s == nullptr) return fail(in, fn, "out of memory");
    // The whole of now is assigned, so the state keeps the mode and stop time as well as the
    // values.
    s->snapshot = in.now;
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
    // The state stays in the list, so it can be restored again later or freed.
    in.now = s->snapshot;
    return fmi3OK;
  });
}

fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  const char* fn = "fmi3FreeFMUState";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    // The address of the handle must be given; a null handle inside it is accepted as nothing to
    // free.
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
    // The state is checked before the size pointer, so an unknown state is reported first.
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
    // The buffer must be exactly kSerializedStateSize bytes; a larger one is refused too.
    if (size != kSerializedStateSize) {
      return fail(in, fn, "buffer of %zu bytes; a serialized state takes %zu", size, kSerializedStateSize);
    }
    serialize_state(s->snapshot, serializedState);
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
    // A null array with size 0 passes on to deserialize_state, which decides whether an empty byte
    // string is accepted.
    if (serializedState == nullptr && size > 0) return fail(in, fn, "no bytes given");
    // Decoded into a scratch copy first: a refused byte string changes nothing.
    SavedState* scratch = new_state(in);
    if (scratch == nullptr) return fail(in, fn, "out of memory");
    // A non-null result is deserialize_state's reason, which is logged after the scratch state is
    // freed.
    const char* problem = deserialize_state(serializedState, size, scratch->snapshot);
    if (problem != nullptr) {
      free_state(in, scratch);
      return fail(in, fn, "refused: %s", problem);
    }
    if (s != nullptr) {
      // Overwriting keeps the importer's pointer the same: the decoded snapshot is assigned into
      // the existing state and the scratch state is freed.
      s->snapshot = scratch->snapshot;
      free_state(in, scratch);
      scratch = s;
    }
    *FMUState = scratch;
    return fmi3OK;
  });
}

}  // extern "C"
