// Both built libraries, called by name from a host whose floating-point
// environment is anything but the default: other rounding modes, FTZ and
// DAZ, any exception unmasked. Every call must give the bits it gives in the
// default environment, must never trap, and must hand the caller's
// environment back exactly (MXCSR control and status bits, x87 state).
//
// The plug-in is loaded as a simulation host loads it (tests/model's
// plugin_host), libPalvex with dlopen; both are bound by name.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "caller_env.hpp"
#include "plugin_host.hpp"

namespace fpenv_test {
namespace {

using model_test::from_bits;
using model_test::kInputFrameBytes;
using model_test::kOutputFrameBytes;
using model_test::kSamples;
using model_test::to_bits;

using MapFn = void(uint16_t*, float*, float, int32_t);
using GreyFn = void(uint8_t*, uint16_t*, int32_t, int32_t, int32_t);
using SignalFn = void(float, float, float*, float*, float*);

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kTrueMin = from_bits(0x00000001);     // smallest subnormal
const float kLargestSub = from_bits(0x007FFFFF);  // largest subnormal

// The three routines of one library, bound by name.
struct Routines {
  const char* library;
  MapFn* map = nullptr;
  GreyFn* grey = nullptr;
  SignalFn* signal = nullptr;
  bool bound() const { return map != nullptr && grey != nullptr && signal != nullptr; }
};

Routines bind_routines(const char* library, void* handle) {
  Routines r{library};
  r.map = reinterpret_cast<MapFn*>(dlsym(handle, "MapVotageToAD"));
  r.grey = reinterpret_cast<GreyFn*>(dlsym(handle, "Map16BitToGrey8"));
  r.signal = reinterpret_cast<SignalFn*>(dlsym(handle, "SignalConvert"));
  return r;
}

// ---- Inputs ------------------------------------------------------------------

// How far `exact` lies from the midpoint between the two floats around it,
// in units of their spacing (0 = a tie, 0.5 = a float). Directed rounding,
// or a result rounded twice, can change the float chosen near a tie.
double tie_distance(double exact) {
  const float f = static_cast<float>(exact);
  if (static_cast<double>(f) == exact || !std::isfinite(f)) return 0.5;
  const float g = std::nextafter(f, exact > f ? kInf : -kInf);
  const double mid = (static_cast<double>(f) + static_cast<double>(g)) / 2.0;
  return std::fabs(exact - mid) / std::fabs(static_cast<double>(g) - static_cast<double>(f));
}

// Voltages whose rounding in the frame step is closest to a tie: the scaled
// value (double quotient and product, rounded to single), the AD stage's
// single quotient by 3.33f, and its product with 16383 (near a tie, or near
// an integer where truncation changes the code).
struct NearTies {
  std::vector<float> volts;   // frame inputs
  std::vector<float> scaled;  // their scaled-buffer values
};

const NearTies& near_ties() {
  static const NearTies ties = [] {
    NearTies t;
    // About 1.6 million voltages from 1 mV to 3.3 V give some 600 within
    // 1/16384 of a step of a tie (or of an integer product).
    constexpr double kClose = 1.0 / 16384;
    const uint32_t first = to_bits(1e-3f), last = to_bits(3.3f);
    for (uint32_t b = first; b <= last; b += 61) {
      const float v = from_bits(b);
      const double scaled_exact = (static_cast<double>(v) / 3.3) * 16383.0;
      const float s = static_cast<float>(scaled_exact);
      const double q_exact = static_cast<double>(s) / static_cast<double>(3.33f);
      const float q = s / 3.33f;
      const double p_exact = static_cast<double>(q) * 16383.0;
      const bool near_integer = p_exact < 16777216.0 && std::fabs(p_exact - std::nearbyint(p_exact)) < kClose;
      if (tie_distance(scaled_exact) < kClose || tie_distance(q_exact) < kClose || tie_distance(p_exact) < kClose ||
          near_integer) {
        t.volts.push_back(v);
        t.scaled.push_back(s);
      }
    }
    return t;
  }();
  return ties;
}

// Every kind of sample a frame or a voltage list can hold.
std::vector<float> special_samples() {
  return {0.0f,        -0.0f,       kNaN,       -kNaN,      from_bits(0x7FC12345), from_bits(0xFFC0BEEF),
          from_bits(0x7F800001),  // signalling NaN, smallest payload
          from_bits(0xFFBFFFFF),  // negative signalling NaN, largest payload
          from_bits(0x7FA00000), kInf,       -kInf,      kTrueMin,   -kTrueMin,  from_bits(0x00000002),
          from_bits(0x00001234), from_bits(0x000006A0), from_bits(0x00400000), kLargestSub, -kLargestSub,
          from_bits(0x80400000), FLT_MIN,    -FLT_MIN,   FLT_MAX,    -FLT_MAX,   1e30f,      -1e30f,
          3.3f,        from_bits(0x40533334), 3.2999997f, 5.0f,       -1.0f,      1e-3f,      0.003f,
          1.0f,        16383.0f,    65535.0f,   65536.0f,   2147483520.0f, 2147483648.0f, -2147483904.0f,
          1e10f,       -1e10f};
}

struct NamedFrame {
  std::string name;
  std::vector<float> volts;
};

std::vector<NamedFrame> make_frames() {
  std::vector<NamedFrame> out;
  std::mt19937 rng(1111);
  const std::vector<float> specials = special_samples();
  const std::vector<float>& ties = near_ties().volts;
  {
    // Specials, near-tie voltages and ordinary voltages interleaved.
    std::vector<float> v(kSamples);
    std::uniform_real_distribution<float> volts(0.0f, 3.3f);
    for (int32_t i = 0; i < kSamples; ++i) {
      switch (i % 4) {
        case 0: v[i] = specials[(i / 4) % specials.size()]; break;
        case 1: v[i] = ties[(i / 4) % ties.size()]; break;
        default: v[i] = volts(rng); break;
      }
    }
    out.push_back({"every kind of sample", v});
  }
  {
    // A smooth scene with noise: many samples near grey-level boundaries.
    std::vector<float> v(kSamples);
    for (int32_t i = 0; i < kSamples; ++i) {
      const float x = static_cast<float>(i % 320), y = static_cast<float>(i / 320);
      v[i] = 1.1f + 0.8f * std::sin(x * 0.031f) * std::cos(y * 0.047f) + 0.0005f * static_cast<float>(rng() % 64);
    }
    out.push_back({"natural scene", v});
  }
  {
    std::vector<float> v(kSamples);
    for (float& f : v) f = from_bits(static_cast<uint32_t>(rng()));
    out.push_back({"arbitrary bit patterns", v});
  }
  {
    // Subnormal inputs of both signs; those below about 2.4e-42 V scale to
    // subnormal scaled-buffer values.
    std::vector<float> v(kSamples);
    for (int32_t i = 0; i < kSamples; ++i) {
      const uint32_t mantissa = (i % 2) ? static_cast<uint32_t>(1 + i % 1800) : static_cast<uint32_t>(rng() & 0x7FFFFF);
      v[i] = from_bits(mantissa | ((i % 3 == 0) ? 0x80000000u : 0u));
    }
    out.push_back({"subnormals", v});
  }
  {
    std::vector<float> v(kSamples);
    const float kinds[] = {kNaN, from_bits(0x7F800001), from_bits(0xFFC00001), kInf, -kInf, 1.5f};
    for (int32_t i = 0; i < kSamples; ++i) v[i] = kinds[i % 6];
    out.push_back({"NaN and infinities", v});
  }
  return out;
}

const std::vector<NamedFrame>& frames() {
  static const std::vector<NamedFrame> all = make_frames();
  return all;
}

// Voltages for MapVotageToAD: the specials, the near-tie voltages and their
// scaled values (whose AD stage is near a tie), and ordinary voltages.
std::vector<float> ad_voltages() {
  std::vector<float> v = special_samples();
  const NearTies& t = near_ties();
  v.insert(v.end(), t.volts.begin(), t.volts.end());
  v.insert(v.end(), t.scaled.begin(), t.scaled.end());
  std::mt19937 rng(2222);
  std::uniform_real_distribution<float> volts(-10.0f, 70000.0f);
  for (int i = 0; i < 500; ++i) v.push_back(volts(rng));
  return v;
}

// Full-scale voltages: the model's, both factors, zero of either sign,
// subnormal, tiny, negative, infinite, NaN.
const float kMaxima[] = {3.33f, 16383.0f, 65536.0f, 1.0f, 0.0f, -0.0f, kTrueMin, kLargestSub, FLT_MIN, 1e-30f,
                         -2.5f, 1e30f, kInf, kNaN};

struct CodeSet {
  std::string name;
  std::vector<uint16_t> codes;
};

std::vector<CodeSet> make_code_sets() {
  std::mt19937 rng(3333);
  auto uniform = [&](size_t n, uint32_t lo, uint32_t hi) {
    std::vector<uint16_t> v(n);
    std::uniform_int_distribution<uint32_t> d(lo, hi);
    for (auto& c : v) c = static_cast<uint16_t>(d(rng));
    return v;
  };
  std::vector<CodeSet> sets;
  sets.push_back({"20 codes", uniform(20, 1000, 60000)});
  sets.push_back({"7 codes", uniform(7, 0, 65535)});
  sets.push_back({"a frame of codes over the whole range", uniform(kSamples, 0, 65535)});
  sets.push_back({"a frame of codes in an odd-width window", uniform(kSamples, 31000, 31776)});
  sets.push_back({"1001 codes in a window of 3", uniform(1001, 500, 502)});
  {
    std::vector<uint16_t> v = uniform(4000, 20000, 20600);
    for (size_t i = 0; i < v.size(); i += 50) v[i] = static_cast<uint16_t>(i % 100 ? 65535 : 0);
    sets.push_back({"a cluster with outliers", v});
  }
  return sets;
}

const std::vector<CodeSet>& code_sets() {
  static const std::vector<CodeSet> all = make_code_sets();
  return all;
}

const std::pair<int32_t, int32_t> kGreySettings[] = {{100, 100}, {0, 100},   {100, 0}, {50, 33},
                                                     {-20, 250}, {1, 99},    {73, 61}, {100, 50}};

// (power2, Tint2) pairs: ordinary, zero of either sign, subnormal, NaN,
// infinite, huge (overflowing), tiny (subnormal count), negative.
const std::pair<float, float> kSignalInputs[] = {
    {1.0f, 1.0f},         {2.0f, 1.0f},        {1.0f, 2.0f},        {0.001f, 0.02f},    {0.0f, 1.0f},
    {1.0f, 0.0f},         {-0.0f, 1.0f},       {0.0f, 0.0f},        {kTrueMin, 1.0f},   {1.0f, kTrueMin},
    {kLargestSub, 1.0f},  {kTrueMin, kTrueMin}, {1e-30f, 1e-20f},   {1e-35f, 1e-10f},   {kNaN, 1.0f},
    {1.0f, kNaN},         {from_bits(0x7F800001), 1.0f},           {kInf, 1.0f},       {-kInf, 1.0f},
    {kInf, 0.0f},         {1e30f, 1e30f},      {FLT_MAX, 2.0f},     {-1.0f, 1.0f},      {-3.5e-3f, 0.04f}};

// ---- One pass of every call under one environment ---------------------------------

// The output of one call, as bytes, with the width of its elements.
struct Chunk {
  std::string label;
  size_t width;
  std::vector<uint8_t> bytes;
};

struct BatteryRun {
  std::vector<Chunk> outputs;
  std::vector<std::string> problems;  // traps and environments not given back
};

class FpEnvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    catcher_ = new TrapCatcher;
    std::string error;
    plugin_ = new model_test::Plugin;
    ASSERT_TRUE(plugin_->load(model_test::plugin_path(), RTLD_NOW | RTLD_LOCAL, error)) << error;
    palvex_ = dlopen(model_test::palvex_path(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(palvex_, nullptr) << dlerror();
    routines_[0] = bind_routines("libZentor", plugin_->handle);
    routines_[1] = bind_routines("libPalvex", palvex_);
    ASSERT_TRUE(routines_[0].bound() && routines_[1].bound());
  }

  static void TearDownTestSuite() {
    runs_.clear();
    if (plugin_ != nullptr) plugin_->unload();
    delete plugin_;
    plugin_ = nullptr;
    if (palvex_ != nullptr) dlclose(palvex_);
    palvex_ = nullptr;
    delete catcher_;
    catcher_ = nullptr;
  }

  // Every call of the battery, each under `env` with status flags `flags` set
  // on entry: the plug-in's life cycle and frame step over each frame, then
  // the three routines of both libraries over every input. Memoised: each
  // (environment, flags) pair runs once per test program.
  static const BatteryRun& battery(const CallerEnv& env, uint32_t flags) {
    const std::string key = env.name + "/" + hex(flags);
    auto found = runs_.find(key);
    if (found != runs_.end()) return found->second;
    BatteryRun& out = runs_[key];
    auto call = [&](const std::string& label, const std::function<void()>& fn) {
      const std::string why = as_caller(env, flags, fn).problem();
      if (!why.empty()) out.problems.push_back(label + ": " + why);
    };
    auto keep = [&](const std::string& label, const void* data, size_t width, size_t count) {
      const uint8_t* b = static_cast<const uint8_t*>(data);
      out.outputs.push_back({label, width, std::vector<uint8_t>(b, b + width * count)});
    };

    model_test::Plugin& p = *plugin_;
    bool ready = false;
    call("init", [&] { ready = p.init(model_test::init_param()); });
    if (!ready) {
      out.problems.push_back("init returned false");
      return out;
    }
    for (const NamedFrame& frame : frames()) {
      std::vector<float> volts = frame.volts;  // inputValues takes a non-const pointer
      std::vector<char> grey(kOutputFrameBytes, 0x5A);
      call("inputValues, " + frame.name, [&] { p.inputValues(volts.data(), kInputFrameBytes); });
      call("run, " + frame.name, [&] { p.run(); });
      call("outputPicture, " + frame.name, [&] { p.outputPicture(grey.data(), kOutputFrameBytes); });
      keep("run: scaled buffer, " + frame.name, *p.g_pConvertData, sizeof(float), kSamples);
      keep("run: AD buffer, " + frame.name, *p.g_pY16Data, sizeof(uint16_t), kSamples);
      keep("run: grey frame, " + frame.name, grey.data(), 1, kSamples);
    }
    call("terminate_01", [&] { p.terminate_01(); });

    std::vector<float> volts = ad_voltages();
    const int32_t nv = static_cast<int32_t>(volts.size());
    for (const Routines& r : routines_) {
      const std::string lib = std::string(r.library) + " ";
      for (float max : kMaxima) {
        std::vector<uint16_t> codes(volts.size(), 0xA5A5);
        call(lib + "MapVotageToAD", [&] { r.map(codes.data(), volts.data(), max, nv); });
        keep(lib + "MapVotageToAD, fMaxVoltage bits " + hex(to_bits(max)), codes.data(), 2, codes.size());
      }
      for (const CodeSet& set : code_sets()) {
        std::vector<uint16_t> codes = set.codes;  // the routine takes a non-const pointer
        const int32_t n = static_cast<int32_t>(codes.size());
        for (auto [brightness, contrast] : kGreySettings) {
          std::vector<uint8_t> grey(codes.size(), 0x5A);
          call(lib + "Map16BitToGrey8", [&] { r.grey(grey.data(), codes.data(), n, brightness, contrast); });
          keep(lib + "Map16BitToGrey8, " + set.name + ", brightness " + std::to_string(brightness) + " contrast " +
                   std::to_string(contrast),
               grey.data(), 1, grey.size());
        }
      }
      for (auto [power, tint] : kSignalInputs) {
        float result[3] = {-1.0f, -1.0f, -1.0f};  // countEle, V3, eta2
        call(lib + "SignalConvert", [&] { r.signal(power, tint, &result[0], &result[1], &result[2]); });
        keep(lib + "SignalConvert (countEle, V3, eta2), power2 bits " + hex(to_bits(power)) + " Tint2 bits " +
                 hex(to_bits(tint)),
             result, sizeof(float), 3);
      }
    }
    return out;
  }

  static TrapCatcher* catcher_;
  static model_test::Plugin* plugin_;
  static void* palvex_;
  static Routines routines_[2];
  static std::map<std::string, BatteryRun> runs_;
};

TrapCatcher* FpEnvTest::catcher_ = nullptr;
model_test::Plugin* FpEnvTest::plugin_ = nullptr;
void* FpEnvTest::palvex_ = nullptr;
Routines FpEnvTest::routines_[2];
std::map<std::string, BatteryRun> FpEnvTest::runs_;

// The element at `i` of a chunk, in hex.
std::string element(const Chunk& c, size_t i) {
  uint32_t v = 0;
  std::memcpy(&v, c.bytes.data() + i * c.width, c.width);
  return hex(v);
}

// ---- The table of caller environments ----------------------------------------------

class CallerEnvTest : public FpEnvTest, public ::testing::WithParamInterface<size_t> {
 protected:
  const CallerEnv& env() const { return caller_envs()[GetParam()]; }
};

// Every output of every call, bit for bit (NaN payloads and signs of zero
// included), as in the default environment; with no status flag set on entry
// and with all six set.
TEST_P(CallerEnvTest, GivesTheBitsOfTheDefaultEnvironment) {
  // (Traps and environments are the next test's subject.)
  const BatteryRun& want = battery(default_env(), 0);
  ASSERT_GT(near_ties().volts.size(), 100u);
  for (uint32_t flags : {0u, kStatusFlags}) {
    const BatteryRun& got = battery(env(), flags);
    if (&got == &want) continue;  // the default environment itself
    ASSERT_EQ(got.outputs.size(), want.outputs.size()) << "the battery stopped early: "
                                                        << (got.problems.empty() ? "" : got.problems.front());
    for (size_t k = 0; k < want.outputs.size(); ++k) {
      const Chunk& w = want.outputs[k];
      const Chunk& g = got.outputs[k];
      ASSERT_EQ(g.label, w.label);
      if (g.bytes == w.bytes) continue;
      size_t differ = 0, first = w.bytes.size();
      for (size_t i = 0; i * w.width < w.bytes.size(); ++i) {
        if (std::memcmp(&g.bytes[i * w.width], &w.bytes[i * w.width], w.width) != 0) {
          if (differ++ == 0) first = i;
        }
      }
      ADD_FAILURE() << w.label << ", status flags " << hex(flags) << " on entry: " << differ << " of "
                    << w.bytes.size() / w.width << " elements differ; first at " << first << ": "
                    << element(g, first) << " where the default environment gives " << element(w, first);
    }
  }
}

// No call traps, and each gives the caller's environment back exactly:
// MXCSR control and status bits (flags set on entry stay set, none appear),
// x87 control, status and tag words.
TEST_P(CallerEnvTest, NoTrapAndTheCallersEnvironmentComesBackExactly) {
  for (uint32_t flags : {0u, kStatusFlags, 0x0021u}) {
    const BatteryRun& got = battery(env(), flags);
    size_t shown = 0;
    for (const std::string& problem : got.problems) {
      if (shown++ < 10) ADD_FAILURE() << "status flags " << hex(flags) << " on entry: " << problem;
    }
    EXPECT_TRUE(got.problems.empty()) << got.problems.size() << " calls misbehaved";
  }
}

// Values worked out by hand from the documented arithmetic, in every
// environment.
TEST_P(CallerEnvTest, HandWorkedValuesHold) {
  auto call = [&](const std::string& label, const std::function<void()>& fn) {
    const std::string why = as_caller(env(), 0, fn).problem();
    EXPECT_EQ(why, "") << label;
  };

  // A frame of limits and specials: 5.0 V and +inf give 16383.0 like 3.3 V;
  // -0.0 stays -0.0; NaN stays NaN; -1 V and -inf give 0.0; the smallest
  // subnormal scales to the subnormal 6.957e-42 (bits 0x1365). Codes 0 and
  // 57664 only: the window is [0, 57664], grey 0 and 255.
  struct Sample {
    float volts;
    uint32_t scaled;  // kAnyNaN: some NaN
    uint16_t code;
    uint8_t grey;
  };
  constexpr uint32_t kAnyNaN = 0xFFFFFFFF;
  const Sample pattern[] = {{5.0f, 0x467FFC00, 57664, 255},  {-0.0f, 0x80000000, 0, 0},
                            {kNaN, kAnyNaN, 0, 0},           {-1.0f, 0x00000000, 0, 0},
                            {kInf, 0x467FFC00, 57664, 255},  {-kInf, 0x00000000, 0, 0},
                            {3.3f, 0x467FFC00, 57664, 255},  {0.0f, 0x00000000, 0, 0},
                            {kTrueMin, 0x00001365, 0, 0},    {from_bits(0x7F800001), kAnyNaN, 0, 0}};
  constexpr size_t kPattern = sizeof pattern / sizeof pattern[0];
  std::vector<float> volts(kSamples);
  for (int32_t i = 0; i < kSamples; ++i) volts[i] = pattern[i % kPattern].volts;
  model_test::Plugin& p = *plugin_;
  std::vector<char> grey(kOutputFrameBytes);
  bool ready = false;
  call("init", [&] { ready = p.init(model_test::init_param()); });
  ASSERT_TRUE(ready);
  call("inputValues", [&] { p.inputValues(volts.data(), kInputFrameBytes); });
  call("run", [&] { p.run(); });
  call("outputPicture", [&] { p.outputPicture(grey.data(), kOutputFrameBytes); });
  for (size_t i = 0; i < kPattern; ++i) {
    const Sample& s = pattern[i];
    const float scaled = (*p.g_pConvertData)[i];
    if (s.scaled == kAnyNaN) {
      EXPECT_TRUE(std::isnan(scaled)) << "sample " << i << " bits " << hex(to_bits(s.volts));
    } else {
      EXPECT_EQ(hex(to_bits(scaled)), hex(s.scaled)) << "sample " << i << " bits " << hex(to_bits(s.volts));
    }
    EXPECT_EQ((*p.g_pY16Data)[i], s.code) << "sample " << i;
    EXPECT_EQ(static_cast<uint8_t>(grey[i]), s.grey) << "sample " << i;
  }
  call("terminate_01", [&] { p.terminate_01(); });

  // MapVotageToAD. The model's factor is 16383, the library's 65536.
  struct AdCase {
    float volts, max;
    uint16_t code;
  };
  const AdCase model_cases[] = {
      {0.0f, 16383.0f, 0},      {1.0f, 16383.0f, 1},       {2.0f, 16383.0f, 2},     {8191.0f, 16383.0f, 8191},
      {16382.0f, 16383.0f, 16382}, {16383.0f, 16383.0f, 16383}, {-1.0f, 16383.0f, 65535}, {kNaN, 16383.0f, 0},
      {kInf, 16383.0f, 0},      {-kInf, 16383.0f, 0},      {1.0f, 0.0f, 0},         {-1.0f, 0.0f, 0},
      {0.0f, 0.0f, 0},          {3.33f, 3.33f, 16383},     {kTrueMin, kTrueMin, 16383},
      {kLargestSub, kLargestSub, 16383}, {-2.5f, -2.5f, 16383}, {1e30f, 1e30f, 16383},
      {2.0f, 8.0f, 4095},       {16383.0f, 3.33f, 57664}};
  const AdCase library_cases[] = {
      {0.0f, 65536.0f, 0},      {1.0f, 65536.0f, 1},      {12345.0f, 65536.0f, 12345}, {65535.0f, 65536.0f, 65535},
      {65536.0f, 65536.0f, 0},  {-1.0f, 65536.0f, 65535}, {0.5f, 65536.0f, 0},        {-0.5f, 65536.0f, 0},
      {1e10f, 65536.0f, 0},     {-1e10f, 65536.0f, 0},    {kNaN, 65536.0f, 0},        {kInf, 65536.0f, 0},
      {1.0f, 0.0f, 0},          {kTrueMin, kTrueMin, 0},  {2.0f, 8.0f, 16384},        {16383.0f, 3.33f, 53728},
      {-1.0f, 16383.0f, 65532}};
  auto check_ad = [&](const Routines& r, const AdCase* cases, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      float v = cases[k].volts;
      uint16_t code = 0xA5A5;
      call(r.library, [&] { r.map(&code, &v, cases[k].max, 1); });
      EXPECT_EQ(code, cases[k].code) << r.library << " MapVotageToAD(" << v << " V, max " << cases[k].max << ")";
    }
  };
  check_ad(routines_[0], model_cases, sizeof model_cases / sizeof model_cases[0]);
  check_ad(routines_[1], library_cases, sizeof library_cases / sizeof library_cases[0]);

  // Map16BitToGrey8, both libraries alike.
  struct GreyCase {
    std::string what;
    std::vector<uint16_t> codes;
    int32_t brightness, contrast;
    std::vector<uint8_t> want;  // one byte per code, or one for all
  };
  std::vector<uint16_t> two_codes(40), window128, mixed(40);
  for (int i = 0; i < 40; ++i) two_codes[i] = static_cast<uint16_t>(300 + i % 2);
  window128.assign(20, 1000);  // 166 codes, clip count 8: window [1000, 1127]
  for (uint16_t c = 1001; c < 1127; ++c) window128.push_back(c);
  window128.insert(window128.end(), 20, 1127);
  for (int i = 0; i < 40; ++i) mixed[i] = static_cast<uint16_t>(i * 1601);
  std::vector<uint8_t> window128_want(window128.size(), 0);
  for (size_t i = 0; i < window128.size(); ++i) window128_want[i] = static_cast<uint8_t>(2 * window128[i] - 1999);
  std::vector<uint8_t> two_codes_want(40);
  for (int i = 0; i < 40; ++i) two_codes_want[i] = i % 2 ? 192 : 64;
  const GreyCase grey_cases[] = {
      {"20 samples of one code", std::vector<uint16_t>(20, 4660), 100, 100, {128}},
      {"two neighbouring codes", two_codes, 100, 100, two_codes_want},
      {"a window of 128 codes", window128, 100, 100, window128_want},
      {"fewer than 20 samples: the high byte", {255, 256, 65535, 4660, 0}, 100, 100, {0, 1, 255, 18, 0}},
      {"brightness 0, contrast 100", mixed, 0, 100, {128}},
      {"brightness 0, contrast 50", mixed, 0, 50, {64}},
      {"brightness 0, contrast 33", mixed, 0, 33, {42}},
      {"brightness 0, contrast 0", mixed, 0, 0, {0}},
      {"brightness -20 acts as 0", mixed, -20, 100, {128}},
      {"contrast 0, one non-zero code", std::vector<uint16_t>(20, 7), 100, 0, {255}},
      {"contrast 0, code 0", std::vector<uint16_t>(20, 0), 100, 0, {0}},
  };
  for (const Routines& r : routines_) {
    for (const GreyCase& c : grey_cases) {
      std::vector<uint16_t> codes = c.codes;
      std::vector<uint8_t> out(codes.size(), 0x5A);
      call(r.library, [&] {
        r.grey(out.data(), codes.data(), static_cast<int32_t>(codes.size()), c.brightness, c.contrast);
      });
      const std::vector<uint8_t> want =
          c.want.size() == 1 ? std::vector<uint8_t>(codes.size(), c.want[0]) : c.want;
      EXPECT_EQ(out, want) << r.library << " Map16BitToGrey8, " << c.what;
    }
  }

  // SignalConvert: zero power or time gives 0 electrons and V3 = Voff
  // exactly; eta2 is the same on every call; doubling power or time doubles
  // the count exactly, subnormal powers too; NaN power gives NaN count and
  // voltage; a negative power gives a negative count below Voff.
  for (const Routines& r : routines_) {
    auto signal = [&](float power, float tint) {
      struct {
        float count, volts, eta;
      } o{-1.0f, -1.0f, -1.0f};
      call(r.library, [&] { r.signal(power, tint, &o.count, &o.volts, &o.eta); });
      return o;
    };
    SCOPED_TRACE(r.library);
    const auto unit = signal(1.0f, 1.0f);
    EXPECT_NEAR(unit.eta, 0.476f, 0.001f);
    for (auto [power, tint] : {std::pair{0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}, {-0.0f, 1.0f}}) {
      const auto o = signal(power, tint);
      EXPECT_EQ(o.count, 0.0f) << power << " " << tint;
      EXPECT_EQ(hex(to_bits(o.volts)), hex(to_bits(0.76f))) << power << " " << tint;
      EXPECT_EQ(hex(to_bits(o.eta)), hex(to_bits(unit.eta)));
    }
    EXPECT_EQ(hex(to_bits(signal(2.0f, 1.0f).count)), hex(to_bits(2.0f * unit.count)));
    EXPECT_EQ(hex(to_bits(signal(1.0f, 2.0f).count)), hex(to_bits(2.0f * unit.count)));
    const auto tiny = signal(kTrueMin, 1.0f);
    EXPECT_GT(tiny.count, 0.0f) << "a subnormal power counts";
    EXPECT_EQ(hex(to_bits(signal(from_bits(2), 1.0f).count)), hex(to_bits(2.0f * tiny.count)));
    const auto nan = signal(kNaN, 1.0f);
    EXPECT_TRUE(std::isnan(nan.count) && std::isnan(nan.volts));
    EXPECT_EQ(hex(to_bits(nan.eta)), hex(to_bits(unit.eta)));
    const auto negative = signal(-1.0f, 1.0f);
    EXPECT_LT(negative.count, 0.0f);
    EXPECT_LT(negative.volts, 0.76f);
  }
}

INSTANTIATE_TEST_SUITE_P(FpEnv, CallerEnvTest, ::testing::Range<size_t>(0, caller_envs().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char c : caller_envs()[info.param].name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return std::to_string(info.param) + "_" + name;
                         });

// ---- A host with every exception unmasked ------------------------------------------

// A debug build of a simulator unmasks every exception to catch NaNs early.
// Such a host (run in a child process, so that a trap ends the child and
// fails the test) takes the plug-in through its life cycle with frames of
// NaN, infinite and subnormal samples, and calls the routines of both
// libraries with such values; it must come through with exit code 0.
using FpEnvHostDeathTest = FpEnvTest;

// The call in progress, named when a trap ends the host.
const char* volatile g_host_call = "";

void on_host_trap(int) {
  const char* what = g_host_call;
  (void)!write(2, "trap in ", 8);
  (void)!write(2, what, std::strlen(what));
  (void)!write(2, "\n", 1);
  signal(SIGFPE, SIG_DFL);  // the faulting instruction runs again and ends the process
}

int debug_host_session(model_test::Plugin& p, void* palvex) {
  signal(SIGFPE, on_host_trap);  // a trap ends this process, as it ends a host
  const CallerEnv& env = env_named("all exceptions unmasked");
  int failures = 0;
  auto call = [&](const char* what, const std::function<void()>& fn) {
    g_host_call = what;
    const std::string why = as_caller(env, 0, fn).problem();
    if (!why.empty()) {
      std::fprintf(stderr, "%s: %s\n", what, why.c_str());
      ++failures;
    }
  };
  const std::vector<NamedFrame>& all = frames();
  std::vector<NamedFrame> session = {all[4], all[3], all[0]};  // NaN and infinities, subnormals, every kind

  // The host loads both libraries in its environment too (their
  // initialisers run then).
  p.unload();
  dlclose(palvex);
  std::string error;
  bool loaded = false;
  call("loading libZentor", [&] { loaded = p.load(model_test::plugin_path(), RTLD_NOW | RTLD_LOCAL, error); });
  call("loading libPalvex", [&] { palvex = dlopen(model_test::palvex_path(), RTLD_NOW | RTLD_LOCAL); });
  if (!loaded || palvex == nullptr) return 4;
  const Routines routines[2] = {bind_routines("libZentor", p.handle), bind_routines("libPalvex", palvex)};
  if (!routines[0].bound() || !routines[1].bound()) return 5;

  bool ready = false;
  call("init", [&] { ready = p.init(model_test::init_param()); });
  if (!ready) return 3;
  std::vector<char> grey(kOutputFrameBytes);
  std::vector<Msg1553> bus1553;
  std::vector<MsgCAN> busCan;
  std::vector<MsgCom> busCom;
  for (int step = 0; step < 2; ++step) {
    for (NamedFrame& frame : session) {
      call("inputValues", [&] { p.inputValues(frame.volts.data(), kInputFrameBytes); });
      call("inputBus1553", [&] { p.inputBus1553(bus1553); });
      call("inputBusCAN", [&] { p.inputBusCAN(busCan); });
      call("inputCom", [&] { p.inputCom(busCom); });
      call("inputPicture", [&] { p.inputPicture(grey.data(), kOutputFrameBytes); });
      call("run", [&] { p.run(); });
      call("outputValues", [&] { p.outputValues(nullptr, 0); });
      call("outputBus1553", [&] { p.outputBus1553(bus1553); });
      call("outputBusCAN", [&] { p.outputBusCAN(busCan); });
      call("outputBusCom", [&] { p.outputBusCom(busCom); });
      call("outputPicture", [&] { p.outputPicture(grey.data(), kOutputFrameBytes); });
      for (int lib = 0; lib < 2; ++lib) {
        const Routines& r = routines[lib];
        std::vector<uint16_t> codes(kSamples);
        for (float max : kMaxima) call("MapVotageToAD", [&] { r.map(codes.data(), frame.volts.data(), max, kSamples); });
        call("Map16BitToGrey8", [&] {
          r.grey(reinterpret_cast<uint8_t*>(grey.data()), codes.data(), kSamples, 100, 100);
        });
        call("Map16BitToGrey8, 20 codes", [&] {
          r.grey(reinterpret_cast<uint8_t*>(grey.data()), codes.data(), 20, 100, 100);
        });
        for (int k = 0; k < 12; ++k) {
          float count, volts, eta;
          call("SignalConvert", [&] { r.signal(frame.volts[k], frame.volts[k + 1], &count, &volts, &eta); });
        }
      }
    }
  }
  call("terminate_01 and unloading", [&] { p.unload(); });
  call("unloading libPalvex", [&] { dlclose(palvex); });
  return failures == 0 ? 0 : 2;
}

TEST_F(FpEnvHostDeathTest, EveryExceptionUnmaskedTheHostSurvivesNaNInfiniteAndSubnormalInput) {
  ASSERT_EQ(env_named("all exceptions unmasked").unmasked, kAllExceptions);
  EXPECT_EXIT(std::exit(debug_host_session(*plugin_, palvex_)), ::testing::ExitedWithCode(0), "");
}

// The harness itself: a trap raised inside a call in an unmasked
// environment is caught and reported, not lost; and a call that leaves a
// flag or a setting behind is reported. Without this the table above could
// pass for the wrong reason.
TEST_F(FpEnvTest, HarnessSeesTrapsAndChangedEnvironments) {
  volatile float zero = 0.0f, one = 1.0f;
  volatile float sink = 0.0f;
  const CallOutcome trap = as_caller(env_named("divide-by-zero unmasked"), 0, [&] { sink = one / zero; });
  EXPECT_TRUE(trap.trapped);
  EXPECT_EQ(trap.trap_code, FPE_FLTDIV);
  const CallOutcome flag = as_caller(default_env(), 0, [&] { sink = one / zero; });
  EXPECT_FALSE(flag.trapped);
  EXPECT_NE(flag.problem().find("MXCSR 0x1f80 came back as 0x1f84"), std::string::npos) << flag.problem();
  const CallOutcome rounding = as_caller(default_env(), 0, [] { fesetround(FE_UPWARD); });
  EXPECT_NE(rounding.problem().find("x87 control word"), std::string::npos) << rounding.problem();
  (void)sink;
}

}  // namespace
}  // namespace fpenv_test
