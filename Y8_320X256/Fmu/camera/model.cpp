// The camera's step: one frame of the model, on the instance's own buffers.
#include "model.hpp"

#include <cstdio>

#include "core/kernels.hpp"
#include "frame_step.hpp"

namespace zentor_fmu {

static_assert(kFrameElements == static_cast<size_t>(zentor::kFrameSamples), "one frame, one sample count");
static_assert(kRows == static_cast<uint32_t>(zentor::kFrameHeight) && kColumns == static_cast<uint32_t>(zentor::kFrameWidth),
              "the frame variables have the model's geometry");

void model_step(ModelValues& v) {
  zentor::frame_step(reinterpret_cast<const unsigned char*>(v.voltage), v.scaled, v.ad, v.grey, v.brightness,
                     v.contrast);
}

bool model_instantiation_note(char* line, size_t size) {
  std::snprintf(line, size, "kernel level %s", palvex::active_level_name());
  return true;
}

}  // namespace zentor_fmu
