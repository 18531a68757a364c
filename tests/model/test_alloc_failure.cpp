// init when array allocation fails: each of the four buffer allocations fails
// in turn, through the counting replacement of the global array allocation.
#include <string>
#include <vector>

#include "array_alloc_counter.hpp"
#include "plugin_fixture.hpp"

namespace model_test {
namespace {

ArrayAllocCounter& counter = array_alloc_counter();

// Makes the n-th array allocation from now on fail (n = 0: none fails).
void fail_allocation(long n) {
  counter.calls = 0;
  counter.fail_at = n;
}

class AllocFailureTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    if (HasFatalFailure()) return;
    // The plug-in's array allocations must reach the replacement, or every
    // check below is void.
    std::vector<size_t> sizes;
    counter.sizes = &sizes;
    const bool ok = p.init(init_param());
    counter.sizes = nullptr;
    ASSERT_TRUE(ok);
    ASSERT_TRUE(p.terminate_01());
    ASSERT_EQ(sizes.size(), 4u) << "the plug-in's array allocations bypass this program's replacement "
                                   "(under valgrind: --soname-synonyms=somalloc=nouserintercepts)";
  }

  void TearDown() override {
    fail_allocation(0);
    PluginTest::TearDown();
  }
};

struct HeldAfterFailure {
  const char* failing;
  long attempt;
  bool convert_and_ad_held;  // the partial state: only when the output buffer fails
};

const HeldAfterFailure kFailures[] = {
    {"input buffer", 1, false},
    {"scaled buffer", 2, false},
    {"AD buffer", 3, false},
    {"output buffer", 4, true},
};

TEST_F(AllocFailureTest, InitObtainsFourBuffersOfTheirCapacitiesAndClearsThem) {
  std::vector<size_t> sizes;
  const long live_before = counter.live;
  counter.sizes = &sizes;
  fail_allocation(0);
  const bool ok = p.init(init_param());
  counter.sizes = nullptr;
  ASSERT_TRUE(ok);
  // input 327,681 bytes; 81,921 floats; 81,921 codes; output 163,841 bytes.
  EXPECT_EQ(sizes, (std::vector<size_t>{327681, 4 * 81921, 2 * 81921, 163841}));
  EXPECT_EQ(counter.live - live_before, 4);
  // The storage came filled with junk; init cleared what it promises to clear.
  EXPECT_TRUE(all_zero(p.g_inputPicture->pPicture, kInputFrameBytes));
  EXPECT_TRUE(all_zero(*p.g_pConvertData, sizeof(float) * kSamples));
  EXPECT_TRUE(all_zero(*p.g_pY16Data, sizeof(uint16_t) * kSamples));
  EXPECT_TRUE(all_zero(p.g_outputPicture->pPicture, kOutputCleared));
  EXPECT_TRUE(p.terminate_01());
  EXPECT_EQ(counter.live, live_before);
}

TEST_F(AllocFailureTest, EachFailingAllocationLeavesItsStateAndTerminateReleasesIt) {
  for (bool initialised_before : {false, true}) {
    for (const HeldAfterFailure& f : kFailures) {
      SCOPED_TRACE(std::string(f.failing) + (initialised_before ? ", after an earlier init" : ", fresh"));
      p.unload();
      std::string error;
      ASSERT_TRUE(p.load(plugin_path(), RTLD_NOW | RTLD_LOCAL, error)) << error;
      if (initialised_before) {
        ASSERT_TRUE(p.init(init_param()));
        ASSERT_TRUE(p.terminate_01());
      }
      const long live_before = counter.live;

      fail_allocation(f.attempt);
      EXPECT_FALSE(p.init(init_param()));
      fail_allocation(0);

      ModelState s = state_of(p);
      EXPECT_FALSE(s.input_held);
      EXPECT_EQ(s.convert_held, f.convert_and_ad_held);
      EXPECT_EQ(s.ad_held, f.convert_and_ad_held);
      EXPECT_FALSE(s.output_held);
      EXPECT_EQ(s.input_size, 0);
      EXPECT_EQ(s.output_size, 0);
      EXPECT_EQ(s.init_flag, initialised_before);  // a failing init leaves the flag alone
      EXPECT_EQ(counter.live - live_before, f.convert_and_ad_held ? 2 : 0);
      if (f.convert_and_ad_held) {
        EXPECT_TRUE(all_zero(*p.g_pConvertData, sizeof(float) * kSamples));
        EXPECT_TRUE(all_zero(*p.g_pY16Data, sizeof(uint16_t) * kSamples));
      }

      // Without the whole set of buffers the frame operations do nothing.
      std::vector<float> frame = frame_of({2.0f});
      p.inputValues(frame.data(), kInputFrameBytes);
      EXPECT_EQ(p.run(), 0);
      std::vector<char> pic(kOutputFrameBytes, 0x11);
      p.outputPicture(pic.data(), kOutputFrameBytes);
      EXPECT_EQ(pic, std::vector<char>(kOutputFrameBytes, 0x11));
      EXPECT_EQ(state_of(p).input_size, 0);
      if (f.convert_and_ad_held) {
        EXPECT_TRUE(all_zero(*p.g_pY16Data, sizeof(uint16_t) * kSamples));
      }

      EXPECT_TRUE(p.terminate_01());
      s = state_of(p);
      EXPECT_FALSE(s.input_held || s.convert_held || s.ad_held || s.output_held);
      EXPECT_EQ(counter.live, live_before);

      // init succeeds again afterwards.
      ASSERT_TRUE(p.init(init_param()));
      EXPECT_EQ(counter.live - live_before, 4);
      EXPECT_TRUE(*p.g_bInit);
      EXPECT_TRUE(p.terminate_01());
      EXPECT_EQ(counter.live, live_before);
    }
  }
}

// init while buffers are held (ready, or partial after a failed init)
// releases them first: the model never holds more than four buffers.
TEST_F(AllocFailureTest, InitWhileBuffersAreHeldReleasesThemFirst) {
  const long live_before = counter.live;
  ASSERT_TRUE(p.init(init_param()));
  ASSERT_TRUE(p.init(init_param()));
  EXPECT_EQ(counter.live - live_before, 4);

  fail_allocation(4);
  EXPECT_FALSE(p.init(init_param()));
  fail_allocation(0);
  EXPECT_EQ(counter.live - live_before, 2);  // partial: scaled and AD
  ASSERT_TRUE(p.init(init_param()));
  EXPECT_EQ(counter.live - live_before, 4);

  EXPECT_TRUE(p.terminate_01());
  EXPECT_EQ(counter.live, live_before);
}

// The step works in the buffers init obtained and allocates none of its own.
TEST_F(AllocFailureTest, AStepObtainsNoArrayStorage) {
  ASSERT_TRUE(p.init(init_param()));
  std::vector<float> frame = frame_of({0.0f, 1.0f, 3.3f, 5.0f});
  std::vector<char> pic(kOutputFrameBytes);
  const long calls_before = counter.calls;
  p.inputValues(frame.data(), kInputFrameBytes);
  EXPECT_EQ(p.run(), 0);
  p.outputPicture(pic.data(), kOutputFrameBytes);
  EXPECT_EQ(counter.calls, calls_before);
}

}  // namespace
}  // namespace model_test
