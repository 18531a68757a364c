// The FMU's frames: the same bytes as the model plug-in (loaded beside it, as
// a host loads it) and as the plain scalar frame step, over frame tables with
// special values, random frames and the demo scenes; hand-worked values; zeros
// before the first step; one frame per step; brightness and contrast against
// the conversion library's Map16BitToGrey8.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fmu_importer.hpp"
#include "frame_step.hpp"
#include "plugin_host.hpp"
#if ZENTOR_HAVE_SCENES
#include "inputs/scene.hpp"
#endif

namespace fmu_test {
namespace {

using model_test::frame_of;
using model_test::from_bits;
using model_test::to_bits;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct NamedFrame {
  std::string name;
  std::vector<float> volts;
};

// Frames of special and ordinary voltages (the plug-in tests' tables), random
// frames, and a few frames of every demo scene, in one run.
std::vector<NamedFrame> frames_of_a_run(model_test::Plugin& plugin) {
  std::vector<NamedFrame> run;
  run.push_back({"0 V everywhere", frame_of({0.0f})});
  run.push_back({"below range, signed zeros, NaN, subnormals",
                 frame_of({-1.0f, -kInf, -0.0f, kNaN, from_bits(0xffc00000), from_bits(0x7f800001),
                           from_bits(0x00000001), from_bits(0x80000001)})});
  run.push_back({"at and above 3.3 V", frame_of({3.3f, from_bits(0x40533334), 5.0f, FLT_MAX, kInf})});
  run.push_back({"two levels", frame_of({0.0f, 3.3f})});
  run.push_back({"mixed voltages", frame_of({-kInf, 0.001f, 1.0f, 2.0f, 3.3f, kInf, kNaN, -0.0f})});
  std::vector<float> lone(39, 1.0f);
  lone.push_back(3.3f);
  run.push_back({"one sample in forty above the window", frame_of(lone)});
  lone.back() = 0.0f;
  run.push_back({"one sample in forty below the window", frame_of(lone)});
  std::mt19937 rng(4242);
  const std::pair<float, float> spreads[] = {{-0.2f, 3.5f}, {0.0005f, 0.0025f}, {0.999f, 1.001f}};
  for (const auto& [lo, hi] : spreads) {
    std::uniform_real_distribution<float> volts(lo, hi);
    std::vector<float> frame(kFrame);
    for (float& v : frame) v = volts(rng);
    for (size_t i = 0; i < kFrame; i += 997) frame[i] = (i / 997) % 2 ? kNaN : -kInf;
    run.push_back({"random " + std::to_string(lo) + " to " + std::to_string(hi) + " V", frame});
  }
#if ZENTOR_HAVE_SCENES
  auto* signal_convert = reinterpret_cast<simhost::SignalConvertFn*>(dlsym(plugin.handle, "SignalConvert"));
  const simhost::SignalModel model = simhost::SignalModel::measure(signal_convert, simhost::kSceneIntegrationTime);
  for (const char* name : {"sky", "bars", "ramp"}) {
    auto scene = simhost::make_scene(name, 7, model);
    for (uint64_t f = 0; f < 5; ++f) {
      std::vector<float> frame(kFrame);
      scene->render(f * 9, frame.data());
      run.push_back({std::string(name) + " frame " + std::to_string(f * 9), frame});
    }
  }
#else
  (void)plugin;
#endif
  return run;
}

class FmuFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fmu().error, "");
    std::string error;
    ASSERT_TRUE(plugin.load(model_test::plugin_path(), RTLD_NOW | RTLD_LOCAL, error)) << error;
    ASSERT_TRUE(plugin.init(model_test::init_param()));
  }
  void TearDown() override { plugin.unload(); }

  // The plug-in's three buffers after one step on `volts`.
  Camera::Outputs plugin_step(std::vector<float>& volts) {
    plugin.inputValues(volts.data(), static_cast<int32_t>(kFrameBytes));
    plugin.run();
    Camera::Outputs o = Camera::Outputs::frame();
    plugin.outputPicture(reinterpret_cast<char*>(o.grey.data()), static_cast<int32_t>(kFrame));
    std::memcpy(o.scaled.data(), *plugin.g_pConvertData, kFrameBytes);
    std::memcpy(o.ad.data(), *plugin.g_pY16Data, 2 * kFrame);
    return o;
  }

  model_test::Plugin plugin;
};

Camera::Outputs scalar_step(const std::vector<float>& volts) {
  Camera::Outputs o = Camera::Outputs::frame();
  zentor::frame_step(&palvex::kKernelsScalar, reinterpret_cast<const unsigned char*>(volts.data()), nullptr,
                     o.scaled.data(), o.ad.data(), o.grey.data());
  return o;
}

// One run through the FMU and the plug-in side by side: every frame's grey,
// adCode and scaled equal the plug-in's buffers and the plain scalar step's.
TEST_F(FmuFrames, MatchThePlugInAndTheScalarStepBitForBit) {
  Camera cam;
  ASSERT_TRUE(cam.start());
  double t = 0.0;
  for (NamedFrame& frame : frames_of_a_run(plugin)) {
    SCOPED_TRACE(frame.name);
    ASSERT_EQ(cam.set_voltage(frame.volts.data()), fmi3OK);
    ASSERT_EQ(cam.step(t, 0.04), fmi3OK);
    t += 0.04;
    const Camera::Outputs got = cam.outputs();
    ASSERT_EQ(got.grey.size(), kFrame);
    const Camera::Outputs from_plugin = plugin_step(frame.volts);
    EXPECT_TRUE(same_bits(got.scaled, from_plugin.scaled));
    EXPECT_EQ(got.ad, from_plugin.ad);
    EXPECT_EQ(got.grey, from_plugin.grey);
    EXPECT_TRUE(got == scalar_step(frame.volts));
  }
  EXPECT_EQ(cam.log().count(), 0u) << cam.log().last();
}

// An importer computing with flush-to-zero, denormals-are-zero, rounding
// toward zero and every exception unmasked gets the same frames, no trap
// (a NaN step size included), and its MXCSR back as it was after each call.
TEST_F(FmuFrames, SameBitsWhateverTheImportersFloatingPointEnvironment) {
  constexpr unsigned kHostile = 0xE040;  // FTZ | RZ | DAZ, no exception masked
  constexpr unsigned kDefault = 0x1F80;
  // An emulator (valgrind) may not keep such a control word at all.
  _mm_setcsr(kHostile);
  const bool kept = _mm_getcsr() == kHostile;
  _mm_setcsr(kDefault);
  if (!kept) GTEST_SKIP() << "this processor or emulator does not keep MXCSR " << kHostile;
  Camera cam;
  ASSERT_TRUE(cam.start());
  double t = 0.0;
  for (NamedFrame& frame : frames_of_a_run(plugin)) {
    SCOPED_TRACE(frame.name);
    _mm_setcsr(kHostile);
    const fmi3Status set = cam.set_voltage(frame.volts.data());
    const fmi3Status stepped = cam.step(t, 0.04);
    const fmi3Status refused = cam.step(t, std::numeric_limits<double>::quiet_NaN());
    const unsigned after = _mm_getcsr();
    _mm_setcsr(kDefault);
    ASSERT_EQ(set, fmi3OK);
    ASSERT_EQ(stepped, fmi3OK);
    EXPECT_EQ(refused, fmi3Error);
    EXPECT_EQ(after, kHostile);
    t += 0.04;
    EXPECT_TRUE(cam.outputs() == scalar_step(frame.volts));
  }
}

// Values worked out by hand from the model's arithmetic (limit, scale by
// (v / 3.3) * 16383 in double, AD code = low 16 bits of trunc((s / 3.33f) *
// 16383), 5 % stretch): 3.3 V -> 16383.0f -> code 57664; 1 V -> 4964.5454f
// -> 45278. In the frame of 0 V and 3.3 V the window is [0, 57664], so 0 V
// is grey 0, 3.3 V is 255 and 1 V (mixed in) 201.
TEST_F(FmuFrames, HandWorkedValues) {
  struct Case {
    const char* name;
    std::vector<float> pattern;
    std::vector<uint32_t> scaled_bits;
    std::vector<uint16_t> codes;
    std::vector<uint8_t> grey;
  };
  const Case cases[] = {
      {"0 V everywhere: one code, window of width 1", {0.0f}, {0}, {0}, {128}},
      {"3.3 V and above", {3.3f, 5.0f}, {0x467ffc00, 0x467ffc00}, {57664, 57664}, {128, 128}},
      {"two levels", {0.0f, 3.3f}, {0, 0x467ffc00}, {0, 57664}, {0, 255}},
      {"two levels and 1 V", {0.0f, 3.3f, 0.0f, 3.3f, 1.0f, 3.3f, 0.0f, 3.3f},
       {0, 0x467ffc00, 0, 0x467ffc00, 0x459b245d, 0x467ffc00, 0, 0x467ffc00},
       {0, 57664, 0, 57664, 45278, 57664, 0, 57664},
       {0, 255, 0, 255, 201, 255, 0, 255}},
  };
  Camera cam;
  ASSERT_TRUE(cam.start());
  double t = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> volts = frame_of(c.pattern);
    ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
    ASSERT_EQ(cam.step(t, 1.0), fmi3OK);
    t += 1.0;
    const Camera::Outputs got = cam.outputs();
    ASSERT_EQ(got.grey.size(), kFrame);
    for (size_t i = 0; i < kFrame; ++i) {
      const size_t k = i % c.pattern.size();
      if (to_bits(got.scaled[i]) != c.scaled_bits[k] || got.ad[i] != c.codes[k] || got.grey[i] != c.grey[k]) {
        FAIL() << "element " << i << ": scaled bits " << std::hex << to_bits(got.scaled[i]) << std::dec << ", code "
               << got.ad[i] << ", grey " << int(got.grey[i]);
      }
    }
  }
}

// Every variable can be read from instantiation on, as tools read start
// values and parameters: before the first step the outputs hold zeros and the
// input and parameters their start values, in the instantiated state, in
// initialization mode and in step mode, and again after a reset. The time is
// 0 until initialization gives it the start time.
TEST_F(FmuFrames, StartValuesAndZerosFromInstantiationOn) {
  Camera cam;
  const Camera::Outputs zeros = Camera::Outputs::frame();
  const char* const kModes[] = {"instantiated", "initialization mode", "step mode", "after a reset"};
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    const std::string m = mode;
    if (m == "initialization mode") {
      ASSERT_EQ(fmu().fmi3EnterInitializationMode(cam.instance(), false, 0.0, 2.5, true, 10.0), fmi3OK);
    } else if (m == "step mode") {
      ASSERT_EQ(fmu().fmi3ExitInitializationMode(cam.instance()), fmi3OK);
    } else if (m == "after a reset") {
      std::vector<float> volts(kFrame, 1.0f);
      ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
      ASSERT_EQ(cam.set_parameters(3, 4), fmi3OK);
      ASSERT_EQ(cam.step(2.5, 0.04), fmi3OK);
      ASSERT_FALSE(cam.outputs() == zeros);
      ASSERT_EQ(fmu().fmi3Reset(cam.instance()), fmi3OK);
    }
    EXPECT_TRUE(cam.outputs() == zeros);
    std::vector<float> volts(kFrame, 1.0f);
    ASSERT_EQ(fmu().fmi3GetFloat32(cam.instance(), &kVoltage, 1, volts.data(), kFrame), fmi3OK);
    EXPECT_TRUE(same_bits(volts, zeros.scaled));
    const fmi3ValueReference vrs[] = {kBrightness, kContrast, kBrightness};
    fmi3Int32 params[3] = {};
    ASSERT_EQ(fmu().fmi3GetInt32(cam.instance(), vrs, 3, params, 3), fmi3OK);
    EXPECT_EQ(std::vector<fmi3Int32>(params, params + 3), (std::vector<fmi3Int32>{100, 100, 100}));
    double t = -1.0;
    ASSERT_EQ(fmu().fmi3GetFloat64(cam.instance(), &kTime, 1, &t, 1), fmi3OK);
    EXPECT_EQ(t, m == "instantiated" || m == "after a reset" ? 0.0 : 2.5);
  }
  EXPECT_EQ(cam.log().count(), 0u) << cam.log().last();
}

// Each fmi3DoStep takes one frame, whatever the step size: the outputs are
// those of the latest input; the time moves to the step's end; a step
// without a new input gives the same frame again.
TEST_F(FmuFrames, OneFramePerStepWhateverTheStepSize) {
  Camera cam;
  ASSERT_TRUE(cam.start(1.0));
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(0.0f, 0.003f);
  const double sizes[] = {1e-9, 0.04, 1.0, 1e6};
  double t = 1.0;
  for (double h : sizes) {
    SCOPED_TRACE("step size " + std::to_string(h));
    std::vector<float> volts(kFrame);
    for (float& v : volts) v = dist(rng);
    ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
    bool event = true, terminate = true, early = true;
    double last = -1.0;
    ASSERT_EQ(fmu().fmi3DoStep(cam.instance(), t, h, false, &event, &terminate, &early, &last), fmi3OK);
    EXPECT_FALSE(event);
    EXPECT_FALSE(terminate);
    EXPECT_FALSE(early);
    EXPECT_EQ(last, t + h);
    double now = 0.0;
    ASSERT_EQ(fmu().fmi3GetFloat64(cam.instance(), &kTime, 1, &now, 1), fmi3OK);
    EXPECT_EQ(now, t + h);
    t += h;
    const Camera::Outputs expected = scalar_step(volts);
    EXPECT_TRUE(cam.outputs() == expected);
    ASSERT_EQ(cam.step(t, h), fmi3OK);
    t += h;
    EXPECT_TRUE(cam.outputs() == expected);
  }
}

// brightness and contrast at other values: grey equals Map16BitToGrey8 of
// the conversion library with those percentages on the step's AD codes,
// which the percentages never change. At brightness 0 every byte is
// 128 x contrast / 100, truncated: 128, 64, 42, 0 (hand-worked).
TEST_F(FmuFrames, BrightnessAndContrastMatchMap16BitToGrey8) {
  void* palvex = dlopen(model_test::palvex_path(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(palvex, nullptr) << dlerror();
  using Map16BitToGrey8Fn = void(uint8_t*, uint16_t*, int32_t, int32_t, int32_t);
  auto* map = reinterpret_cast<Map16BitToGrey8Fn*>(dlsym(palvex, "Map16BitToGrey8"));
  ASSERT_NE(map, nullptr);

  std::vector<float> volts(kFrame);
  std::mt19937 rng(31);
  std::normal_distribution<float> noise(0.0015f, 0.0004f);
  for (float& v : volts) v = noise(rng);
  Camera cam;
  ASSERT_TRUE(cam.start());
  ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
  ASSERT_EQ(cam.step(0.0, 1.0), fmi3OK);
  const Camera::Outputs at_full = cam.outputs();
  ASSERT_EQ(at_full.grey.size(), kFrame);

  struct Case {
    int32_t brightness, contrast;
    int flat;  // every byte, or -1
  };
  const Case cases[] = {{0, 100, 128}, {0, 50, 64}, {0, 33, 42}, {0, 0, 0},   {50, 50, -1}, {100, 0, -1},
                        {37, 81, -1},  {1, 99, -1}, {99, 1, -1}, {100, 100, -1}};
  double t = 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE("brightness " + std::to_string(c.brightness) + ", contrast " + std::to_string(c.contrast));
    ASSERT_EQ(cam.set_parameters(c.brightness, c.contrast), fmi3OK);
    ASSERT_EQ(cam.step(t, 1.0), fmi3OK);
    t += 1.0;
    const Camera::Outputs got = cam.outputs();
    EXPECT_TRUE(same_bits(got.scaled, at_full.scaled));
    EXPECT_EQ(got.ad, at_full.ad);
    std::vector<uint16_t> codes = got.ad;
    std::vector<uint8_t> want(kFrame, 0xaa);
    map(want.data(), codes.data(), static_cast<int32_t>(kFrame), c.brightness, c.contrast);
    EXPECT_EQ(got.grey, want);
    if (c.flat >= 0) {
      EXPECT_EQ(got.grey, std::vector<uint8_t>(kFrame, static_cast<uint8_t>(c.flat)));
    }
  }
  dlclose(palvex);
}

}  // namespace
}  // namespace fmu_test
