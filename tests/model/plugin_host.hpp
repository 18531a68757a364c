// A minimal simulation host for the tests: loads the built model plug-in with
// dlopen, binds its thirteen hooks by name with the header's function types and
// reaches its five state variables through dlsym.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IrModel.h"
#include "IrModelHooks.h"
#include "float_bits.hpp"

namespace model_test {

// Frame geometry and buffer capacities as the host sees them.
inline constexpr int32_t kSamples = IRMODEL_FRAME_SAMPLES;
inline constexpr int32_t kInputFrameBytes = 4 * kSamples;     // 327,680
inline constexpr int32_t kInputCapacity = kInputFrameBytes + 1;  // 327,681
inline constexpr int32_t kOutputFrameBytes = kSamples;          // 81,920
inline constexpr int32_t kOutputCleared = 2 * kSamples;         // 163,840

// The hooks (bound by name, IrModelHooks) and the five state variables.
struct Plugin : IrModelHooks {
  void* handle = nullptr;

#define MODEL_TEST_STATE_MEMBER_(type, name) type* name = nullptr;
  IRMODEL_MODEL_STATE(MODEL_TEST_STATE_MEMBER_)
#undef MODEL_TEST_STATE_MEMBER_

  // Loads the plug-in at `path` with the dlopen `flags` and binds every hook
  // and state variable; on failure returns false and explains in `error`.
  bool load(const char* path, int flags, std::string& error);
  // Releases what the model holds (terminate_01) and closes the library.
  void unload();
};

// The path of the plug-in under test and of the conversion library.
const char* plugin_path();
const char* palvex_path();

// An InitParam as a host would fill it.
InitParam init_param(int32_t id = 1, const char* dir = "/tmp");

// A snapshot of the model state, as read through the exported variables.
struct ModelState {
  bool input_held, convert_held, ad_held, output_held;
  int32_t input_size, output_size;
  bool init_flag;
};
ModelState state_of(const Plugin& p);

// True when `n` bytes from `p` are all zero.
bool all_zero(const void* p, size_t n);

// A whole voltage frame made of `pattern` repeated (its length divides 81,920).
std::vector<float> frame_of(const std::vector<float>& pattern);

// The float with the given IEEE 754 bit pattern, and back.
using testing_bits::from_bits;
using testing_bits::to_bits;

}  // namespace model_test
