// The instances of the FMU and their registry, and logging through the
// importer's callback.
//
// An instance owns its values, so any number of instances can live in one
// process and run on different threads. Every FMI call that takes an
// instance goes through with_instance: the pointer must be a live instance
// of this binary (a null, foreign or freed pointer is refused before it is
// used), in one of the modes the call is allowed in, and the call runs in
// the model's floating-point environment. A refused call returns fmi3Error
// and, with logging on, explains itself through the log callback; the
// instance stays as it was.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "fmi3_api.h"
#include "fmu_state.hpp"
#include "model_interface.hpp"

#if defined(__MINGW32__)
#define ZENTOR_FMU_PRINTF(format_at, args_at) __attribute__((format(gnu_printf, format_at, args_at)))
#elif defined(__GNUC__)
#define ZENTOR_FMU_PRINTF(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#else
#define ZENTOR_FMU_PRINTF(format_at, args_at)
#endif

// Every name of the layer stays inside the FMU's binary, whatever options an
// importer compiles the sources with; only the FMI functions are exported.
#pragma GCC visibility push(hidden)

namespace zentor_fmu {

constexpr unsigned modes(Mode a) { return static_cast<unsigned>(a); }
template <class... More>
constexpr unsigned modes(Mode a, More... more) {
  return static_cast<unsigned>(a) | modes(more...);
}
constexpr unsigned kAnyMode = modes(Mode::kInstantiated, Mode::kInitialization, Mode::kStep, Mode::kTerminated);

struct SavedState;  // fmu_saved_states.cpp

struct Instance {
  Instance* next_live;
  char* name;
  fmi3InstanceEnvironment environment;
  fmi3LogMessageCallback log;
  bool logging;
  SavedState* states;
  Snapshot now;  // mode, stop time and values
};

// A new instance with its own copy of `name`, at the model's start values,
// not yet live; nullptr when out of memory.
Instance* new_instance(const char* name, fmi3InstanceEnvironment environment, fmi3LogMessageCallback log,
                       bool logging);

// Frees an instance that is not live, with its saved states.
void delete_instance(Instance* in);

// Adds the instance to the registry: from then on calls reach it.
void make_live(Instance* in);

// Removes `instance` from the registry and frees it; anything else is
// ignored.
void unregister_instance(fmi3Instance instance);

// The live instance `instance` points to, or nullptr.
Instance* lookup(fmi3Instance instance);

// Sends "<name>: <fn>: <message>" with `status` to the instance's log
// callback when its logging is on.
ZENTOR_FMU_PRINTF(4, 5) void log_message(const Instance& in, fmi3Status status, const char* fn, const char* format, ...);

// Logs the message as an error and returns fmi3Error.
ZENTOR_FMU_PRINTF(3, 4) fmi3Status fail(const Instance& in, const char* fn, const char* format, ...);

// An error of a call that has no instance (instantiation), under the model's
// identifier, when `logging` is on and there is a callback.
ZENTOR_FMU_PRINTF(5, 6)
void log_without_instance(fmi3LogMessageCallback log, bool logging, fmi3InstanceEnvironment environment,
                          const char* fn, const char* format, ...);

const char* mode_name(Mode m);

// Runs `body` on the instance when it is live and in one of the `allowed`
// modes, in the model's floating-point environment; the importer's comes
// back exactly as it was.
template <class Body>
fmi3Status with_instance(fmi3Instance instance, const char* fn, unsigned allowed, Body body) {
  [[maybe_unused]] const FloatingPointScope environment;
  Instance* in = lookup(instance);
  if (in == nullptr) return fmi3Error;  // nobody to log to
  if ((static_cast<unsigned>(in->now.mode) & allowed) == 0) {
    return fail(*in, fn, "not allowed in %s", mode_name(in->now.mode));
  }
  return body(*in);
}

// Frees every saved state of the instance (fmu_saved_states.cpp).
void free_saved_states(Instance& in);

}  // namespace zentor_fmu

#pragma GCC visibility pop
