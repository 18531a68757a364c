// The camera's step (one frame of the model, on the instance's own buffers),
// its check against its known answers and its instantiation note.
#include "model.hpp"

#include <cstdio>

#include "core/kernels.hpp"
#include "frame_step.hpp"
#include "known_answers.hpp"

namespace zentor_fmu {

static_assert(kFrameElements == static_cast<size_t>(zentor::kFrameSamples), "one frame, one sample count");
static_assert(kRows == static_cast<uint32_t>(zentor::kFrameHeight) && kColumns == static_cast<uint32_t>(zentor::kFrameWidth),
              "the frame variables have the model's geometry");

void model_step(ModelValues& v) {
  zentor::frame_step(nullptr, reinterpret_cast<const unsigned char*>(v.voltage), nullptr, v.scaled, v.ad, v.grey,
                     zentor::kFrameSamples, v.brightness, v.contrast);
}

// Each known-answer frame through the step, on `scratch`, against its
// digest: the name of the first frame that misses, or nullptr.
const char* model_known_answer_failure(ModelValues& scratch) {
  for (const KnownAnswerFrame& frame : kKnownAnswerFrames) {
    fill_known_answer_frame(frame, scratch);
    model_step(scratch);
    if (step_digest(scratch) != frame.digest) return frame.name;
  }
  return nullptr;
}

bool model_instantiation_note(char* line, size_t size) {
  std::snprintf(line, size, "processor level %s", palvex::active_level_name());
  return true;
}

}  // namespace zentor_fmu
