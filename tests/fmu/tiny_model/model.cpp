// The tiny counter's step.
#include "model.hpp"

namespace zentor_fmu {

void model_step(ModelValues& values) {
  if (values.enabled) values.count += values.increment;
  values.level = static_cast<double>(values.count) * values.gain;
}

}  // namespace zentor_fmu
