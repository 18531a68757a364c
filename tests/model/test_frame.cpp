// The frame step through the host interface: voltages in with inputValues,
// run, grey bytes out with outputPicture, checked in the scaled buffer,
// the AD buffer and the output.
//
// Expected values were worked out by hand from the model's arithmetic: limit
// to 0..3.3 V, scale by (v / 3.3) * 16383 in double and round to single, AD
// code = low 16 bits of trunc((s / 3.33f) * 16383) in single precision, then
// the 5 % histogram stretch at brightness and contrast 100. For example
// 3.3 V -> 16383.0f -> 16383 / 3.33f = 4919.8198f -> x 16383 = 80601408
// -> 80601408 mod 65536 = 57664.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Palvex.h"
#include "frame_step.hpp"
#include "plugin_fixture.hpp"

namespace model_test {
namespace {

constexpr uint32_t kAnyNaN = 0x7fc00000;  // expected scaled value: some NaN
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kSmallestSubnormal = from_bits(0x00000001);
const float kAbove3V3 = from_bits(0x40533334);  // next float above 3.3f

// One input sample and what it becomes in each buffer.
struct Sample {
  float volts;
  uint32_t scaled_bits;
  uint16_t code;
  uint8_t grey;
};

struct Frame {
  const char* name;
  std::vector<Sample> pattern;  // repeated over the 81,920 samples
};

// 1 V scales to 4964.5454f and code 45278; its grey level depends on the frame.
Sample one_volt(uint8_t grey) { return {1.0f, 0x459b245d, 45278, grey}; }

std::vector<Frame> frames() {
  std::vector<Frame> f;
  f.push_back({"0 V everywhere", {{0.0f, 0x00000000, 0, 128}}});
  // Everything at or below zero maps to code 0; one code in the whole frame
  // is a window of width 1, which puts every sample at grey 128.
  f.push_back({"below range, signed zeros, NaN, subnormals",
               {{-1.0f, 0x00000000, 0, 128},
                {-kInf, 0x00000000, 0, 128},
                {-0.0f, 0x80000000, 0, 128},
                {kNaN, kAnyNaN, 0, 128},
                {from_bits(0xffc00000), kAnyNaN, 0, 128},  // negative NaN
                {from_bits(0x7f800001), kAnyNaN, 0, 128},  // signalling NaN
                {kSmallestSubnormal, 0x00001365, 0, 128},  // 6.957e-42f
                {-kSmallestSubnormal, 0x00000000, 0, 128}}});
  f.push_back({"at and above 3.3 V",
               {{3.3f, 0x467ffc00, 57664, 128},
                {kAbove3V3, 0x467ffc00, 57664, 128},
                {5.0f, 0x467ffc00, 57664, 128},
                {FLT_MAX, 0x467ffc00, 57664, 128},
                {kInf, 0x467ffc00, 57664, 128}}});
  // Two codes, 0 and 57664, half the frame each: the window is [0, 57664].
  f.push_back({"two levels", {{0.0f, 0x00000000, 0, 0}, {3.3f, 0x467ffc00, 57664, 255}}});
  // Window [0, 57664]: K = 256 / 57665 = 0.00443943f, C = 128 - 57664 K / 2
  // = 0.00222778f; 24424 K + C = 108.4, 45278 K + C = 201.0, 25020 K + C = 111.1.
  f.push_back({"mixed voltages",
               {{-kInf, 0x00000000, 0, 0},
                {0.001f, 0x409edd8f, 24424, 108},  // 4.9645457f
                one_volt(201),
                {2.0f, 0x461b245d, 25020, 111},  // 9929.091f
                {3.3f, 0x467ffc00, 57664, 255},
                {kInf, 0x467ffc00, 57664, 255},
                {kNaN, kAnyNaN, 0, 0},
                {-0.0f, 0x80000000, 0, 0}}});
  // 2,048 samples (fewer than the clip count 4,096) above or below 77,824
  // samples of one code: the window is that one code.
  std::vector<Sample> lone_high(39, one_volt(128));
  lone_high.push_back({3.3f, 0x467ffc00, 57664, 255});
  f.push_back({"one sample in forty above the window", lone_high});
  std::vector<Sample> lone_low(39, one_volt(128));
  lone_low.push_back({0.0f, 0x00000000, 0, 0});
  f.push_back({"one sample in forty below the window", lone_low});
  return f;
}

std::vector<float> volts_of(const Frame& frame) {
  std::vector<float> pattern;
  for (const Sample& s : frame.pattern) pattern.push_back(s.volts);
  return frame_of(pattern);
}

using FrameTest = PluginTest;

TEST_F(FrameTest, FramesGiveTheWorkedOutBuffersAndGreyBytes) {
  ready();
  for (const Frame& frame : frames()) {
    SCOPED_TRACE(frame.name);
    ASSERT_EQ(kSamples % frame.pattern.size(), 0u);
    std::vector<float> volts = volts_of(frame);
    p.inputValues(volts.data(), kInputFrameBytes);
    EXPECT_EQ(p.g_inputPicture->nSize, kInputFrameBytes);
    EXPECT_EQ(p.run(), 0);
    std::vector<char> pic(kOutputFrameBytes);
    p.outputPicture(pic.data(), kOutputFrameBytes);

    const float* scaled = *p.g_pConvertData;
    const uint16_t* codes = *p.g_pY16Data;
    int mismatches = 0;
    for (int32_t i = 0; i < kSamples && mismatches < 5; ++i) {
      const Sample& s = frame.pattern[i % frame.pattern.size()];
      const bool convert_ok =
          s.scaled_bits == kAnyNaN ? std::isnan(scaled[i]) : to_bits(scaled[i]) == s.scaled_bits;
      const bool ok = convert_ok && codes[i] == s.code && static_cast<uint8_t>(pic[i]) == s.grey;
      if (!ok) {
        ++mismatches;
        ADD_FAILURE() << "sample " << i << " (" << s.volts << " V): scaled buffer bits " << std::hex
                      << to_bits(scaled[i]) << " want " << s.scaled_bits << std::dec << ", code "
                      << codes[i] << " want " << s.code << ", grey "
                      << int(static_cast<uint8_t>(pic[i])) << " want " << int(s.grey);
      }
    }
    // The host's copy is the model's output buffer; the rest of the buffer
    // keeps the zeros init left there; the recorded count stays 0.
    EXPECT_EQ(std::memcmp(pic.data(), p.g_outputPicture->pPicture, kOutputFrameBytes), 0);
    EXPECT_TRUE(all_zero(p.g_outputPicture->pPicture + kOutputFrameBytes, kOutputCleared - kOutputFrameBytes));
    EXPECT_EQ(p.g_outputPicture->nSize, 0);
  }
}

// The model's buffers and output agree with the plain one-sample-at-a-time
// frame step, on frames of random voltages with special values mixed in.
TEST_F(FrameTest, RandomFramesMatchThePlainScalarStep) {
  ready();
  struct Spread {
    const char* what;
    float lo, hi;
  };
  const Spread spreads[] = {
      {"whole range and beyond", -0.2f, 3.5f},
      {"a few millivolts (codes without wrap)", 0.0005f, 0.0025f},
      {"around 1 V", 0.999f, 1.001f},
  };
  const float specials[] = {kNaN, kInf, -kInf, -0.0f, 0.0f, 3.3f, kAbove3V3, -1.0f};
  std::mt19937 rng(20240611);
  std::vector<float> scaled(kSamples);
  std::vector<uint16_t> ad(kSamples);
  std::vector<uint8_t> grey(kSamples);
  for (const Spread& spread : spreads) {
    SCOPED_TRACE(spread.what);
    std::uniform_real_distribution<float> volts(spread.lo, spread.hi);
    std::vector<float> frame(kSamples);
    for (float& v : frame) v = volts(rng);
    for (int32_t i = 0; i < kSamples; i += 997) frame[i] = specials[(i / 997) % 8];
    p.inputValues(frame.data(), kInputFrameBytes);
    EXPECT_EQ(p.run(), 0);
    std::vector<char> pic(kOutputFrameBytes);
    p.outputPicture(pic.data(), kOutputFrameBytes);

    zentor::frame_step(&palvex::kKernelsScalar, reinterpret_cast<const unsigned char*>(frame.data()), nullptr,
                       scaled.data(), ad.data(), grey.data());
    EXPECT_EQ(std::memcmp(*p.g_pConvertData, scaled.data(), sizeof(float) * kSamples), 0);
    EXPECT_EQ(std::memcmp(*p.g_pY16Data, ad.data(), sizeof(uint16_t) * kSamples), 0);
    EXPECT_EQ(std::memcmp(pic.data(), grey.data(), kOutputFrameBytes), 0);
  }
}

// Each step depends only on the frame handed in: a run of changing frames (a
// warm spot drifting over noise, a cut to a dim scene, a frame of one voltage
// twice, two voltages, a frame near 1 V) matches the plain scalar step frame
// by frame, and so does the first frame of a new run after terminate and
// init.
TEST_F(FrameTest, ARunOfChangingFramesMatchesThePlainScalarStepFrameByFrame) {
  ready();
  std::mt19937 rng(77);
  std::normal_distribution<float> noise(0.0f, 0.004f);
  auto scene = [&](float base, float spot, int shift) {
    std::vector<float> v(kSamples);
    for (int32_t i = 0; i < kSamples; ++i) {
      const float x = static_cast<float>(i % zentor::kFrameWidth - 160 - shift), y = static_cast<float>(i / zentor::kFrameWidth - 128);
      v[i] = base + spot * std::exp(-(x * x + y * y) / 3000.0f) + noise(rng);
    }
    return v;
  };
  std::vector<std::pair<std::string, std::vector<float>>> run;
  for (int f = 0; f < 4; ++f) run.emplace_back("drifting spot " + std::to_string(f), scene(0.8f, 1.6f, 3 * f));
  run.emplace_back("cut to a dim scene", scene(0.05f, 0.01f, 0));
  run.emplace_back("one voltage", frame_of({1.25f}));
  run.emplace_back("one voltage again", frame_of({1.25f}));
  run.emplace_back("two voltages", frame_of({1.25f, 1.2500001f}));
  run.emplace_back("near 1 V", scene(0.999f, 0.002f, 0));
  run.emplace_back("drifting spot again", scene(0.8f, 1.6f, 0));
  std::vector<float> scaled(kSamples);
  std::vector<uint16_t> ad(kSamples);
  std::vector<uint8_t> grey(kSamples);
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& [name, frame] : run) {
      SCOPED_TRACE(name + (pass == 0 ? "" : " (after terminate and init)"));
      p.inputValues(frame.data(), kInputFrameBytes);
      ASSERT_EQ(p.run(), 0);
      std::vector<char> pic(kOutputFrameBytes);
      p.outputPicture(pic.data(), kOutputFrameBytes);
      zentor::frame_step(&palvex::kKernelsScalar, reinterpret_cast<const unsigned char*>(frame.data()), nullptr,
                         scaled.data(), ad.data(), grey.data());
      ASSERT_EQ(std::memcmp(*p.g_pConvertData, scaled.data(), sizeof(float) * kSamples), 0);
      ASSERT_EQ(std::memcmp(*p.g_pY16Data, ad.data(), sizeof(uint16_t) * kSamples), 0);
      ASSERT_EQ(std::memcmp(pic.data(), grey.data(), kOutputFrameBytes), 0);
      if (pass == 1) break;  // one frame of the new run
    }
    ASSERT_TRUE(p.terminate_01());
    ASSERT_TRUE(p.init(init_param()));
    std::rotate(run.begin(), run.begin() + 4, run.end());  // the new run starts with another scene
  }
}

// A short inputValues replaces only the leading samples; an empty one
// replaces nothing; run without new input repeats the same frame.
TEST_F(FrameTest, PartialAndEmptyInputAndRepeatedRuns) {
  ready();
  std::vector<float> two_levels = frame_of({0.0f, 3.3f});
  p.inputValues(two_levels.data(), kInputFrameBytes);
  ASSERT_EQ(p.run(), 0);

  const float two_volts[] = {1.0f, 1.0f};
  p.inputValues(const_cast<float*>(two_volts), 8);
  EXPECT_EQ(p.g_inputPicture->nSize, 8);
  ASSERT_EQ(p.run(), 0);
  // Samples 0 and 1 are now 1 V (code 45278); the window stays [0, 57664]
  // (40,959 zeros, 40,960 of the top code), so they map to 201.
  std::vector<char> pic(kOutputFrameBytes);
  p.outputPicture(pic.data(), kOutputFrameBytes);
  for (int32_t i = 0; i < kSamples; ++i) {
    const uint8_t want = i < 2 ? 201 : (i % 2 == 0 ? 0 : 255);
    const uint16_t want_code = i < 2 ? 45278 : (i % 2 == 0 ? 0 : 57664);
    if (static_cast<uint8_t>(pic[i]) != want || (*p.g_pY16Data)[i] != want_code) {
      FAIL() << "sample " << i << ": grey " << int(static_cast<uint8_t>(pic[i])) << " want " << int(want)
             << ", code " << (*p.g_pY16Data)[i] << " want " << want_code;
    }
  }
  EXPECT_EQ(to_bits((*p.g_pConvertData)[0]), 0x459b245du);

  const std::vector<float> scaled(*p.g_pConvertData, *p.g_pConvertData + kSamples);
  const std::vector<uint16_t> codes(*p.g_pY16Data, *p.g_pY16Data + kSamples);
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE(again == 0 ? "after an empty inputValues" : "without any inputValues");
    if (again == 0) {
      p.inputValues(const_cast<float*>(two_volts), 0);
      EXPECT_EQ(p.g_inputPicture->nSize, 0);
    }
    ASSERT_EQ(p.run(), 0);
    std::vector<char> pic_again(kOutputFrameBytes);
    p.outputPicture(pic_again.data(), kOutputFrameBytes);
    EXPECT_EQ(pic_again, pic);
    EXPECT_EQ(std::memcmp(*p.g_pConvertData, scaled.data(), sizeof(float) * kSamples), 0);
    EXPECT_EQ(std::memcmp(*p.g_pY16Data, codes.data(), sizeof(uint16_t) * kSamples), 0);
  }
}

// outputPicture copies exactly 81,920 bytes whatever its count says: zeros
// before the first run, the grey frame after it.
TEST_F(FrameTest, OutputPictureCopiesOneFrameWhateverTheCount) {
  ready();
  const int32_t counts[] = {0, -1, 1, kOutputFrameBytes, kOutputFrameBytes + 1, INT32_MAX};
  constexpr size_t kGuard = 64;
  std::vector<float> two_levels = frame_of({0.0f, 3.3f});
  for (int step = 0; step < 2; ++step) {
    if (step == 1) {
      p.inputValues(two_levels.data(), kInputFrameBytes);
      ASSERT_EQ(p.run(), 0);
    }
    for (int32_t count : counts) {
      SCOPED_TRACE((step == 0 ? "before run, count " : "after run, count ") + std::to_string(count));
      std::vector<char> host(kOutputFrameBytes + kGuard, static_cast<char>(0xaa));
      p.outputPicture(host.data(), count);
      bool frame_ok = true;
      for (int32_t i = 0; i < kOutputFrameBytes && frame_ok; ++i) {
        const uint8_t want = step == 0 ? 0 : (i % 2 == 0 ? 0 : 255);
        frame_ok = static_cast<uint8_t>(host[i]) == want;
      }
      EXPECT_TRUE(frame_ok);
      EXPECT_EQ(std::vector<char>(host.end() - kGuard, host.end()), std::vector<char>(kGuard, static_cast<char>(0xaa)));
    }
  }
  // A null destination is passed over.
  p.outputPicture(nullptr, kOutputFrameBytes);
}

// The model's frame step keeps to its own conversion routines (full-scale
// factor 16383) even when the conversion library, exporting the same three
// names, was loaded first into the global scope; the two exported
// MapVotageToAD copies keep their own factors.
TEST(TwoLibrariesTest, ModelUsesItsOwnRoutinesWhenTheLibraryIsLoadedFirst) {
  using MapAdFn = decltype(MapVotageToAD);
  struct Scenario {
    const char* what;
    int plugin_flags;
  };
  const Scenario scenarios[] = {{"plug-in local", RTLD_NOW | RTLD_LOCAL}, {"plug-in global", RTLD_NOW | RTLD_GLOBAL}};
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    void* palvex = dlopen(palvex_path(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(palvex, nullptr) << dlerror();
    Plugin p;
    std::string error;
    ASSERT_TRUE(p.load(plugin_path(), scenario.plugin_flags, error)) << error;

    auto* library_map = reinterpret_cast<MapAdFn*>(dlsym(palvex, "MapVotageToAD"));
    auto* model_map = reinterpret_cast<MapAdFn*>(dlsym(p.handle, "MapVotageToAD"));
    ASSERT_NE(library_map, nullptr);
    ASSERT_NE(model_map, nullptr);
    ASSERT_NE(library_map, model_map);
    // A call by name from anywhere in the process reaches the library's copy.
    EXPECT_EQ(reinterpret_cast<MapAdFn*>(dlsym(RTLD_DEFAULT, "MapVotageToAD")), library_map);

    struct Mapping {
      float volts, max;
      uint16_t model_code, library_code;
    };
    const Mapping mappings[] = {
        {2.0f, 8.0f, 4095, 16384},           // 0.25 x 16383 = 4095.75; x 65536 = 16384
        {16383.0f, 16383.0f, 16383, 0},      // full scale: 65536 wraps to 0
        {-1.0f, 16383.0f, 65535, 65532},     // -1.0 and -4.00024 truncated, wrapped
        {16383.0f, 3.33f, 57664, 53728},     // the model's top scaled value
    };
    for (const Mapping& m : mappings) {
      float v = m.volts;
      uint16_t model_code = 1, library_code = 1;
      model_map(&model_code, &v, m.max, 1);
      library_map(&library_code, &v, m.max, 1);
      EXPECT_EQ(model_code, m.model_code) << m.volts << " / " << m.max;
      EXPECT_EQ(library_code, m.library_code) << m.volts << " / " << m.max;
    }

    ASSERT_TRUE(p.init(init_param()));
    const Frame mixed = frames()[4];
    std::vector<float> volts = volts_of(mixed);
    p.inputValues(volts.data(), kInputFrameBytes);
    EXPECT_EQ(p.run(), 0);
    std::vector<char> pic(kOutputFrameBytes);
    p.outputPicture(pic.data(), kOutputFrameBytes);
    for (size_t i = 0; i < mixed.pattern.size(); ++i) {
      EXPECT_EQ((*p.g_pY16Data)[i], mixed.pattern[i].code) << "sample " << i;
      EXPECT_EQ(static_cast<uint8_t>(pic[i]), mixed.pattern[i].grey) << "sample " << i;
    }

    p.unload();
    EXPECT_EQ(dlclose(palvex), 0);
  }
}

}  // namespace
}  // namespace model_test
