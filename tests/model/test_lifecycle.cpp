// Life cycle of the model: init and terminate_01 in every order of calls, the
// state they leave, and the frame operations outside the ready state.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.hpp"

namespace model_test {
namespace {

void expect_empty(const Plugin& p, bool init_flag) {
  const ModelState s = state_of(p);
  EXPECT_FALSE(s.input_held);
  EXPECT_FALSE(s.convert_held);
  EXPECT_FALSE(s.ad_held);
  EXPECT_FALSE(s.output_held);
  EXPECT_EQ(s.input_size, 0);
  EXPECT_EQ(s.output_size, 0);
  EXPECT_EQ(s.init_flag, init_flag);
}

// All four buffers held, their cleared ranges zero, both counts 0, flag set.
void expect_ready(const Plugin& p) {
  const ModelState s = state_of(p);
  ASSERT_TRUE(s.input_held && s.convert_held && s.ad_held && s.output_held);
  EXPECT_TRUE(all_zero(p.g_inputPicture->pPicture, kInputFrameBytes));
  EXPECT_TRUE(all_zero(*p.g_pConvertData, sizeof(float) * kSamples));
  EXPECT_TRUE(all_zero(*p.g_pY16Data, sizeof(uint16_t) * kSamples));
  EXPECT_TRUE(all_zero(p.g_outputPicture->pPicture, kOutputCleared));
  EXPECT_EQ(s.input_size, 0);
  EXPECT_EQ(s.output_size, 0);
  EXPECT_TRUE(s.init_flag);
}

// Dirties every buffer: a frame of 1 V in, one step.
void run_one_step(Plugin& p) {
  std::vector<float> frame = frame_of({1.0f, 2.0f, 3.0f, 0.5f});
  p.inputValues(frame.data(), kInputFrameBytes);
  EXPECT_EQ(p.run(), 0);
}

using LifecycleTest = PluginTest;

// Each sequence: I = init (must return true), T = terminate_01 (must return
// true), S = one frame step. The final state is ready or empty.
struct Sequence {
  const char* calls;
  bool ends_ready;
  bool init_flag;
};

TEST_F(LifecycleTest, EveryOrderOfCallsEndsInItsExpectedState) {
  const Sequence sequences[] = {
      {"", false, false},        // as loaded
      {"T", false, false},       // terminate before any init changes nothing
      {"TT", false, false},
      {"I", true, true},
      {"IT", false, true},       // the flag survives terminate_01
      {"ITT", false, true},      // the second terminate releases nothing
      {"ISTI", true, true},      // a new init clears its new buffers again
      {"ISTIST", false, true},
      {"II", true, true},        // init while ready starts again from empty
      {"ISI", true, true},
      {"TISTSIT", false, true},  // a step after terminate does nothing
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(std::string("calls \"") + seq.calls + "\"");
    p.unload();
    std::string error;
    ASSERT_TRUE(p.load(plugin_path(), RTLD_NOW | RTLD_LOCAL, error)) << error;
    for (const char* c = seq.calls; *c != '\0'; ++c) {
      if (*c == 'I') {
        EXPECT_TRUE(p.init(init_param()));
      } else if (*c == 'T') {
        EXPECT_TRUE(p.terminate_01());
      } else {
        run_one_step(p);
      }
    }
    if (seq.ends_ready) {
      expect_ready(p);
    } else {
      expect_empty(p, seq.init_flag);
    }
  }
}

TEST_F(LifecycleTest, InitIgnoresItsParameter) {
  char dir[] = "/var/lib/model";
  const InitParam params[] = {init_param(-7, nullptr), init_param(0, nullptr), init_param(INT32_MAX, dir),
                              init_param(INT32_MIN, "")};
  for (const InitParam& param : params) {
    SCOPED_TRACE(param.id);
    EXPECT_TRUE(p.init(param));
    expect_ready(p);
    EXPECT_TRUE(p.terminate_01());
    expect_empty(p, true);
  }
}

TEST_F(LifecycleTest, InitObtainsNewlyClearedBuffersAfterTerminate) {
  ready();
  run_one_step(p);
  EXPECT_FALSE(all_zero(*p.g_pY16Data, sizeof(uint16_t) * kSamples));
  EXPECT_TRUE(p.terminate_01());
  ASSERT_TRUE(p.init(init_param()));
  expect_ready(p);
}

// The frame operations do nothing while no buffers are held: before the
// first init and after terminate_01.
TEST_F(LifecycleTest, FrameOperationsWithoutBuffersDoNothing) {
  std::vector<float> frame = frame_of({1.0f});
  for (int stage = 0; stage < 2; ++stage) {
    SCOPED_TRACE(stage == 0 ? "before init" : "after terminate_01");
    if (stage == 1) {
      ready();
      EXPECT_TRUE(p.terminate_01());
    }
    p.inputValues(frame.data(), kInputFrameBytes);
    EXPECT_EQ(p.run(), 0);
    std::vector<char> pic(kOutputFrameBytes, 0x5a);
    p.outputPicture(pic.data(), kOutputFrameBytes);
    EXPECT_EQ(pic, std::vector<char>(kOutputFrameBytes, 0x5a));
    expect_empty(p, stage == 1);
  }
}

// inputValues copies the bytes it is given, at most the input buffer's
// capacity (327,681), and records the count actually copied; the rest of the
// buffer keeps what it held.
struct InputCase {
  const char* what;
  int32_t bytes;
  bool null_source;
  int32_t copied;
};

TEST_F(LifecycleTest, InputValuesCopiesWithinCapacityAndRecordsTheCount) {
  const InputCase cases[] = {
      {"nothing", 0, false, 0},
      {"two samples", 8, false, 8},
      {"an odd count", 13, false, 13},
      {"a whole frame", kInputFrameBytes, false, kInputFrameBytes},
      {"the full capacity", kInputCapacity, false, kInputCapacity},
      {"one byte over capacity", kInputCapacity + 1, false, kInputCapacity},
      {"the largest count", INT32_MAX, false, kInputCapacity},
      {"a negative count", -1, false, 0},
      {"the most negative count", INT32_MIN, false, 0},
      {"a null source", 100, true, 0},
  };
  ready();
  // The source holds exactly the capacity: a copy past it would overrun.
  std::vector<unsigned char> old_bytes(kInputCapacity), new_bytes(kInputCapacity);
  for (int32_t i = 0; i < kInputCapacity; ++i) {
    old_bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    new_bytes[i] = static_cast<unsigned char>(i * 13 + 5);
  }
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    p.inputValues(old_bytes.data(), kInputCapacity);
    ASSERT_EQ(p.g_inputPicture->nSize, kInputCapacity);
    p.inputValues(c.null_source ? nullptr : new_bytes.data(), c.bytes);
    EXPECT_EQ(p.g_inputPicture->nSize, c.copied);
    const unsigned char* buf = reinterpret_cast<const unsigned char*>(p.g_inputPicture->pPicture);
    EXPECT_EQ(std::memcmp(buf, new_bytes.data(), c.copied), 0);
    EXPECT_EQ(std::memcmp(buf + c.copied, old_bytes.data() + c.copied, kInputCapacity - c.copied), 0);
  }
  // The frame operations left the other buffers alone.
  EXPECT_TRUE(all_zero(*p.g_pConvertData, sizeof(float) * kSamples));
  EXPECT_TRUE(all_zero(p.g_outputPicture->pPicture, kOutputCleared));
  EXPECT_EQ(p.g_outputPicture->nSize, 0);
}

}  // namespace
}  // namespace model_test
