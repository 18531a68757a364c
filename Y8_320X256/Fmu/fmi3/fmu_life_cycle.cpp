// The life cycle of an instance: instantiation, initialization, the steps,
// termination, reset and release (the mode machine of FMI 3.0 co-simulation).
//
// Instantiation first checks, once per process, that the model's step gives
// its known answers (model_known_answer_failure): sources compiled with
// options that change floating-point results give no instance, with one log
// line that says why. Each fmi3DoStep runs the model's step once, whatever
// the step size; a step must start at the instance's time and end no later
// than the stop time it was initialised with.
#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
#define __USE_MINGW_ANSI_STDIO 1
#endif
#define ZENTOR_FMI3_DECLARE_FUNCTIONS
#include "fmi3_api.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "fmu_instances.hpp"

namespace zentor_fmu {
namespace {

// Two instants agree when they differ by at most this fraction of the largest
// of their magnitudes and the step size: room for an importer's rounding
// (25 steps of 0.04 s added up end within a few units in the last place of
// 1.0), far below any step a simulation takes.
constexpr double kTimeTolerance = 1e-9;

bool same_instant(double a, double b, double step) {
  const double scale = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), std::fabs(step));
  return std::fabs(a - b) <= kTimeTolerance * scale;
}

// The model's known-answer check, run on the first instantiation of the
// process, on the new instance's snapshot, which gets its start values back
// (two first instantiations at once may both run it; both get the same
// answer): nullptr when it passed, else its failure.
std::atomic<bool> known_answers_checked{false};
std::atomic<const char*> known_answer_failure{nullptr};

const char* check_known_answers(Snapshot& scratch) {
  if (!known_answers_checked.load(std::memory_order_acquire)) {
    known_answer_failure.store(model_known_answer_failure(scratch.values), std::memory_order_relaxed);
    known_answers_checked.store(true, std::memory_order_release);
    start_snapshot(scratch);
  }
  return known_answer_failure.load(std::memory_order_relaxed);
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
  Instance* in = new_instance(name, environment, log, logging);
  if (in == nullptr) {
    log_without_instance(log, logging, environment, fn, "out of memory");
    return nullptr;
  }
  const char* failure = check_known_answers(in->now);
  if (failure != nullptr) {
    delete_instance(in);
    log_without_instance(log, logging, environment, fn,
                         "this binary gives other results than the model's known answers (%s): its sources were "
                         "compiled with floating-point options that change results (such as -ffast-math, "
                         "-funsafe-math-optimizations, -freciprocal-math, -ffp-contract=fast or "
                         "-fno-signed-zeros); build them with the options of sources/buildDescription.xml",
                         failure);
    return nullptr;
  }
  make_live(in);
  char note[128];
  if (model_instantiation_note(note, sizeof note)) log_message(*in, fmi3OK, fn, "%s", note);
  return in;
}

}  // namespace
}  // namespace zentor_fmu

using namespace zentor_fmu;

extern "C" {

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
  [[maybe_unused]] const FloatingPointScope environment;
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

void fmi3FreeInstance(fmi3Instance instance) { unregister_instance(instance); }

fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean /*toleranceDefined*/,
                                       fmi3Float64 /*tolerance*/, fmi3Float64 startTime, fmi3Boolean stopTimeDefined,
                                       fmi3Float64 stopTime) {
  const char* fn = "fmi3EnterInitializationMode";
  return with_instance(instance, fn, modes(Mode::kInstantiated), [&](Instance& in) {
    if (std::isnan(startTime)) return fail(in, fn, "start time is not a number");
    if (!std::isfinite(startTime)) return fail(in, fn, "start time %g is not finite", startTime);
    if (stopTimeDefined && !(stopTime >= startTime)) {
      return fail(in, fn, "stop time %g lies before start time %g", stopTime, startTime);
    }
    set_time(in.now.values, startTime);
    in.now.stop_time_defined = stopTimeDefined;
    in.now.stop_time = stopTimeDefined ? stopTime : 0.0;
    in.now.mode = Mode::kInitialization;
    return fmi3OK;
  });
}

fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
  return with_instance(instance, "fmi3ExitInitializationMode", modes(Mode::kInitialization),
                       [&](Instance& in) {
                         in.now.mode = Mode::kStep;
                         return fmi3OK;
                       });
}

fmi3Status fmi3Terminate(fmi3Instance instance) {
  return with_instance(instance, "fmi3Terminate", modes(Mode::kInitialization, Mode::kStep), [&](Instance& in) {
    in.now.mode = Mode::kTerminated;
    return fmi3OK;
  });
}

fmi3Status fmi3Reset(fmi3Instance instance) {
  return with_instance(instance, "fmi3Reset", kAnyMode, [&](Instance& in) {
    start_snapshot(in.now);
    return fmi3OK;
  });
}

fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                      fmi3Float64 communicationStepSize, fmi3Boolean /*noSetFMUStatePriorToCurrentPoint*/,
                      fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation, fmi3Boolean* earlyReturn,
                      fmi3Float64* lastSuccessfulTime) {
  const char* fn = "fmi3DoStep";
  return with_instance(instance, fn, modes(Mode::kStep), [&](Instance& in) {
    const double t = currentCommunicationPoint, h = communicationStepSize;
    if (!(h > 0.0)) return fail(in, fn, "communication step size %g is not positive", h);
    if (std::isinf(h)) return fail(in, fn, "communication step size %g is not finite", h);
    if (std::isnan(t)) return fail(in, fn, "communication point is not a number");
    if (std::isinf(t)) return fail(in, fn, "communication point %g is not finite", t);
    // A step starts where the last one ended (at the start time before the
    // first): time neither jumps nor goes back.
    const double now = time_of(in.now.values);
    if (!same_instant(t, now, h)) {
      return fail(in, fn, "communication point %.17g is not the FMU's time %.17g", t, now);
    }
    // The step's end, as the importer computes it.
    const double end = t + h;
    if (!std::isfinite(end)) return fail(in, fn, "the step from %g by %g ends at %g", t, h, end);
    if (in.now.stop_time_defined && end > in.now.stop_time && !same_instant(end, in.now.stop_time, h)) {
      return fail(in, fn, "the step from %.17g by %.17g ends past the stop time %.17g", t, h, in.now.stop_time);
    }
    if (eventHandlingNeeded == nullptr || terminateSimulation == nullptr || earlyReturn == nullptr ||
        lastSuccessfulTime == nullptr) {
      return fail(in, fn, "a result argument is null");
    }
    model_step(in.now.values);
    set_time(in.now.values, end);
    *eventHandlingNeeded = false;
    *terminateSimulation = false;
    *earlyReturn = false;
    *lastSuccessfulTime = end;
    return fmi3OK;
  });
}

}  // extern "C"
