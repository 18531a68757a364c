// The camera's step (one frame of the model, on the instance's own buffers),
// its check against its known answers and its instantiation note.
#include "model.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/kernels.hpp"
#include "frame_step.hpp"
#include "known_answers.hpp"

namespace zentor_fmu {

static_assert(kFrameElements == static_cast<size_t>(zentor::kFrameSamples), "one frame, one sample count");
static_assert(kRows == static_cast<uint32_t>(zentor::kFrameHeight) && kColumns == static_cast<uint32_t>(zentor::kFrameWidth),
              "the frame variables have the model's geometry");

void model_step(ModelValues& v) {
  zentor::frame_step(reinterpret_cast<const unsigned char*>(v.voltage), v.scaled, v.ad, v.grey, v.brightness,
                     v.contrast);
}

// Each known-answer frame through the step, on buffers of its own, against
// its digest: the name of the first frame that misses, or nullptr.
const char* model_known_answer_failure() {
  void* memory = std::calloc(1, sizeof(ModelValues));
  if (memory == nullptr) return "no memory for the check";
  ModelValues* values = new (memory) ModelValues;
  const char* failure = nullptr;
  for (const KnownAnswerFrame& frame : kKnownAnswerFrames) {
    fill_known_answer_frame(frame, *values);
    model_step(*values);
    if (step_digest(*values) != frame.digest) {
      failure = frame.name;
      break;
    }
  }
  std::free(memory);
  return failure;
}

bool model_instantiation_note(char* line, size_t size) {
  std::snprintf(line, size, "kernel level %s", palvex::active_level_name());
  return true;
}

}  // namespace zentor_fmu
