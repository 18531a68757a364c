// The floating-point guard that the sources use on a processor family
// without a guard of its own (core/arch/generic/fp_env_generic.hpp, through
// <cfenv>), tried here where <cfenv> reaches MXCSR and the x87 unit: from
// every caller environment of the table, with status flags set, the code
// inside the scope computes with round to nearest, IEEE subnormals and no
// trap, and the caller's environment comes back exactly.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cctype>
#include <cfenv>
#include <cstdint>
#include <cstring>

#include "caller_env.hpp"
#include "core/arch/generic/fp_env_generic.hpp"

namespace fpenv_test {
namespace {

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

struct Inside {
  int rounding = -1;
  int raised = -1;
  uint32_t mxcsr = 0;
  uint32_t third = 0, subnormal = 0, quotient = 0;
};

class GenericGuard : public ::testing::TestWithParam<size_t> {
 protected:
  TrapCatcher traps;
};

TEST_P(GenericGuard, RoundToNearestNoFlushNoTrapAndTheCallersEnvironmentBack) {
  const CallerEnv& env = caller_envs()[GetParam()];
  Inside in;
  volatile float one = 1.0f, three = 3.0f, tiny = 1.0e-38f, half = 0.5f, zero = 0.0f;
  const CallOutcome out = as_caller(env, kStatusFlags, [&] {
    palvex::FpEnvScope scope(palvex::kFpExact);
    in.rounding = std::fegetround();
    in.raised = std::fetestexcept(FE_ALL_EXCEPT);
    in.mxcsr = _mm_getcsr();
    in.third = bits(one / three);     // inexact: rounded to nearest
    in.subnormal = bits(tiny * half);  // subnormal operand and result, kept
    in.quotient = bits(one / zero);    // division by zero: no trap, +inf
  });
  EXPECT_EQ(out.problem(), "");
  EXPECT_EQ(in.rounding, FE_TONEAREST);
  EXPECT_EQ(in.raised, 0);
  EXPECT_EQ(in.mxcsr, kDefaultMxcsr);
  EXPECT_EQ(in.third, 0x3eaaaaabu);
  EXPECT_EQ(in.subnormal, 0x003671f7u);  // 0x006ce3ee (1e-38f, itself subnormal) halved
  EXPECT_EQ(in.quotient, 0x7f800000u);
}

INSTANTIATE_TEST_SUITE_P(CallerEnvs, GenericGuard, ::testing::Range<size_t>(0, caller_envs().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = std::to_string(info.param) + "_" + caller_envs()[info.param].name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace fpenv_test
