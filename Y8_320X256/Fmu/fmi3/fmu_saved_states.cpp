// FMU states: the copies of an instance's snapshot handed to the importer,
// and their serialized form (fmu_state.hpp).
//
// Each instance keeps the list of its saved states, so that any pointer the
// importer passes back is checked before use. Setting a state puts the
// instance where the state was taken, mode and values, but keeps the stop
// time the instance was initialised with: FMI has no call that passes a new
// stop time after a state is set, so a run resumed from a state saved in a
// shorter run continues to its own stop time.
#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
#define __USE_MINGW_ANSI_STDIO 1
#endif
#define ZENTOR_FMI3_DECLARE_FUNCTIONS
#include "fmi3_api.h"

#include <cstdlib>
#include <new>

#include "fmu_instances.hpp"

namespace zentor_fmu {

struct SavedState {
  SavedState* next;
  Snapshot snapshot;
};

namespace {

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

// The instance where `saved` was taken, with its own stop time in force.
void resume(Instance& in, const Snapshot& saved) {
  const bool stop_time_defined = in.now.stop_time_defined;
  const double stop_time = in.now.stop_time;
  in.now = saved;
  in.now.stop_time_defined = stop_time_defined;
  in.now.stop_time = stop_time;
}

}  // namespace

void free_saved_states(Instance& in) {
  while (in.states != nullptr) free_state(in, in.states);
}

}  // namespace zentor_fmu

using namespace zentor_fmu;

extern "C" {

fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  const char* fn = "fmi3GetFMUState";
  return with_instance(instance, fn, kAnyMode, [&](Instance& in) {
    SavedState* s = nullptr;
    const fmi3Status found = state_to_overwrite(in, fn, FMUState, s);
    if (found != fmi3OK) return found;
    if (s == nullptr) s = new_state(in);
    if (s == nullptr) return fail(in, fn, "out of memory");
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
    resume(in, s->snapshot);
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
    if (serializedState == nullptr && size > 0) return fail(in, fn, "no bytes given");
    // Decoded into a scratch copy first: a refused byte string changes nothing.
    SavedState* scratch = new_state(in);
    if (scratch == nullptr) return fail(in, fn, "out of memory");
    const char* problem = deserialize_state(serializedState, size, scratch->snapshot);
    if (problem != nullptr) {
      free_state(in, scratch);
      return fail(in, fn, "refused: %s", problem);
    }
    if (s != nullptr) {
      s->snapshot = scratch->snapshot;
      free_state(in, scratch);
      scratch = s;
    }
    *FMUState = scratch;
    return fmi3OK;
  });
}

}  // extern "C"
