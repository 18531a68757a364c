// Misuse gets fmi3Error and a log line, never a crash: every function of the
// API on an instance in step mode (succeeds, or says why not), calls out of
// order, unknown value references, wrong counts, setting outputs, values
// outside their range, bad step arguments, interface types not offered,
// null, freed and bogus instances, and failed instantiations. Logging
// follows fmi3SetDebugLogging. The instance stays usable.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fmu_importer.hpp"

namespace fmu_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Call {
  const char* name;
  std::function<fmi3Status(fmi3Instance)> call;
  // What a call on an instance in step mode gives: nullptr for fmi3OK, else
  // a phrase of the logged reason for fmi3Error.
  const char* in_step_mode;
};

// One call of every function of the API that takes an instance, with
// ordinary arguments.
std::vector<Call> every_call() {
  static std::vector<float> f32(kFrame);
  static std::vector<uint16_t> u16(kFrame);
  static std::vector<uint8_t> u8(kFrame);
  static fmi3Float64 f64;
  static fmi3Int8 i8;
  static fmi3Int16 i16;
  static fmi3Int32 i32 = 50;
  static fmi3UInt32 u32;
  static fmi3Int64 i64;
  static fmi3UInt64 u64[2];
  static fmi3Boolean flags[6];
  static fmi3String str;
  static fmi3Binary bin;
  static size_t sizes[2];
  static fmi3Clock clock;
  static fmi3FMUState state;
  static fmi3Byte bytes[16];
  static fmi3IntervalQualifier qualifier;
  static fmi3DependencyKind kind;
  static fmi3ValueReference vr_out;
  static const fmi3Int32 order = 1;
  const Fmu& f = fmu();
  const char* const kWrongType = "is of type";
  const char* const kNotOffered = "is not offered by this FMU";
  return {
      {"fmi3SetDebugLogging", [&f](fmi3Instance i) { return f.fmi3SetDebugLogging(i, true, 0, nullptr); }, nullptr},
      {"fmi3EnterInitializationMode",
       [&f](fmi3Instance i) { return f.fmi3EnterInitializationMode(i, false, 0.0, 0.0, false, 0.0); },
       "not allowed in step mode"},
      {"fmi3ExitInitializationMode", [&f](fmi3Instance i) { return f.fmi3ExitInitializationMode(i); },
       "not allowed in step mode"},
      {"fmi3EnterEventMode", [&f](fmi3Instance i) { return f.fmi3EnterEventMode(i); }, kNotOffered},
      {"fmi3Terminate", [&f](fmi3Instance i) { return f.fmi3Terminate(i); }, nullptr},
      {"fmi3Reset", [&f](fmi3Instance i) { return f.fmi3Reset(i); }, nullptr},
      {"fmi3GetFloat32", [&f](fmi3Instance i) { return f.fmi3GetFloat32(i, &kScaled, 1, f32.data(), kFrame); },
       nullptr},
      {"fmi3GetFloat64", [&f](fmi3Instance i) { return f.fmi3GetFloat64(i, &kTime, 1, &f64, 1); }, nullptr},
      {"fmi3GetInt8", [&f](fmi3Instance i) { return f.fmi3GetInt8(i, &kBrightness, 1, &i8, 1); }, kWrongType},
      {"fmi3GetUInt8", [&f](fmi3Instance i) { return f.fmi3GetUInt8(i, &kGrey, 1, u8.data(), kFrame); }, nullptr},
      {"fmi3GetInt16", [&f](fmi3Instance i) { return f.fmi3GetInt16(i, &kBrightness, 1, &i16, 1); }, kWrongType},
      {"fmi3GetUInt16", [&f](fmi3Instance i) { return f.fmi3GetUInt16(i, &kAdCode, 1, u16.data(), kFrame); },
       nullptr},
      {"fmi3GetInt32", [&f](fmi3Instance i) { return f.fmi3GetInt32(i, &kContrast, 1, &i32, 1); }, nullptr},
      {"fmi3GetUInt32", [&f](fmi3Instance i) { return f.fmi3GetUInt32(i, &kBrightness, 1, &u32, 1); }, kWrongType},
      {"fmi3GetInt64", [&f](fmi3Instance i) { return f.fmi3GetInt64(i, &kBrightness, 1, &i64, 1); }, kWrongType},
      {"fmi3GetUInt64", [&f](fmi3Instance i) { return f.fmi3GetUInt64(i, &kBrightness, 1, u64, 1); }, kWrongType},
      {"fmi3GetBoolean", [&f](fmi3Instance i) { return f.fmi3GetBoolean(i, &kBrightness, 1, flags, 1); },
       kWrongType},
      {"fmi3GetString", [&f](fmi3Instance i) { return f.fmi3GetString(i, &kBrightness, 1, &str, 1); }, kWrongType},
      {"fmi3GetBinary", [&f](fmi3Instance i) { return f.fmi3GetBinary(i, &kVoltage, 1, sizes, &bin, 1); },
       kWrongType},
      {"fmi3GetClock", [&f](fmi3Instance i) { return f.fmi3GetClock(i, &kVoltage, 1, &clock); }, kWrongType},
      {"fmi3SetFloat32", [&f](fmi3Instance i) { return f.fmi3SetFloat32(i, &kVoltage, 1, f32.data(), kFrame); },
       nullptr},
      {"fmi3SetFloat64", [&f](fmi3Instance i) { return f.fmi3SetFloat64(i, &kTime, 1, &f64, 1); },
       "time (value reference 0) cannot be set: it is the independent variable"},
      {"fmi3SetInt8", [&f](fmi3Instance i) { return f.fmi3SetInt8(i, &kBrightness, 1, &i8, 1); }, kWrongType},
      {"fmi3SetUInt8", [&f](fmi3Instance i) { return f.fmi3SetUInt8(i, &kGrey, 1, u8.data(), kFrame); },
       "grey (value reference 2) cannot be set: it is an output"},
      {"fmi3SetInt16", [&f](fmi3Instance i) { return f.fmi3SetInt16(i, &kBrightness, 1, &i16, 1); }, kWrongType},
      {"fmi3SetUInt16", [&f](fmi3Instance i) { return f.fmi3SetUInt16(i, &kAdCode, 1, u16.data(), kFrame); },
       "adCode (value reference 3) cannot be set: it is an output"},
      {"fmi3SetInt32", [&f](fmi3Instance i) { return f.fmi3SetInt32(i, &kBrightness, 1, &i32, 1); }, nullptr},
      {"fmi3SetUInt32", [&f](fmi3Instance i) { return f.fmi3SetUInt32(i, &kBrightness, 1, &u32, 1); }, kWrongType},
      {"fmi3SetInt64", [&f](fmi3Instance i) { return f.fmi3SetInt64(i, &kBrightness, 1, &i64, 1); }, kWrongType},
      {"fmi3SetUInt64", [&f](fmi3Instance i) { return f.fmi3SetUInt64(i, &kBrightness, 1, u64, 1); }, kWrongType},
      {"fmi3SetBoolean", [&f](fmi3Instance i) { return f.fmi3SetBoolean(i, &kBrightness, 1, flags, 1); },
       kWrongType},
      {"fmi3SetString", [&f](fmi3Instance i) { return f.fmi3SetString(i, &kBrightness, 1, &str, 1); }, kWrongType},
      {"fmi3SetBinary", [&f](fmi3Instance i) { return f.fmi3SetBinary(i, &kVoltage, 1, sizes, &bin, 1); },
       kWrongType},
      {"fmi3SetClock", [&f](fmi3Instance i) { return f.fmi3SetClock(i, &kVoltage, 1, &clock); }, kWrongType},
      {"fmi3GetNumberOfVariableDependencies",
       [&f](fmi3Instance i) { return f.fmi3GetNumberOfVariableDependencies(i, kGrey, sizes); }, kNotOffered},
      {"fmi3GetVariableDependencies",
       [&f](fmi3Instance i) { return f.fmi3GetVariableDependencies(i, kGrey, sizes, &vr_out, sizes, &kind, 1); },
       kNotOffered},
      {"fmi3GetFMUState",
       [&f](fmi3Instance i) {
         state = nullptr;
         return f.fmi3GetFMUState(i, &state);  // released with the instance
       },
       nullptr},
      {"fmi3SetFMUState", [&f](fmi3Instance i) { return f.fmi3SetFMUState(i, nullptr); }, "no FMU state given"},
      {"fmi3FreeFMUState",
       [&f](fmi3Instance i) {
         state = nullptr;
         return f.fmi3FreeFMUState(i, &state);
       },
       nullptr},
      {"fmi3SerializedFMUStateSize", [&f](fmi3Instance i) { return f.fmi3SerializedFMUStateSize(i, nullptr, sizes); },
       "no FMU state given"},
      {"fmi3SerializeFMUState", [&f](fmi3Instance i) { return f.fmi3SerializeFMUState(i, nullptr, bytes, 16); },
       "no FMU state given"},
      {"fmi3DeserializeFMUState",
       [&f](fmi3Instance i) {
         state = nullptr;
         return f.fmi3DeserializeFMUState(i, bytes, 16, &state);
       },
       "refused: too few bytes"},
      {"fmi3GetDirectionalDerivative",
       [&f](fmi3Instance i) {
         return f.fmi3GetDirectionalDerivative(i, &kGrey, 1, &kVoltage, 1, &f64, 1, &f64, 1);
       },
       kNotOffered},
      {"fmi3GetAdjointDerivative",
       [&f](fmi3Instance i) { return f.fmi3GetAdjointDerivative(i, &kGrey, 1, &kVoltage, 1, &f64, 1, &f64, 1); },
       kNotOffered},
      {"fmi3EnterConfigurationMode", [&f](fmi3Instance i) { return f.fmi3EnterConfigurationMode(i); }, kNotOffered},
      {"fmi3ExitConfigurationMode", [&f](fmi3Instance i) { return f.fmi3ExitConfigurationMode(i); }, kNotOffered},
      {"fmi3GetIntervalDecimal",
       [&f](fmi3Instance i) { return f.fmi3GetIntervalDecimal(i, &kGrey, 1, &f64, &qualifier); }, kNotOffered},
      {"fmi3GetIntervalFraction",
       [&f](fmi3Instance i) { return f.fmi3GetIntervalFraction(i, &kGrey, 1, u64, u64 + 1, &qualifier); },
       kNotOffered},
      {"fmi3GetShiftDecimal", [&f](fmi3Instance i) { return f.fmi3GetShiftDecimal(i, &kGrey, 1, &f64); },
       kNotOffered},
      {"fmi3GetShiftFraction", [&f](fmi3Instance i) { return f.fmi3GetShiftFraction(i, &kGrey, 1, u64, u64 + 1); },
       kNotOffered},
      {"fmi3SetIntervalDecimal", [&f](fmi3Instance i) { return f.fmi3SetIntervalDecimal(i, &kGrey, 1, &f64); },
       kNotOffered},
      {"fmi3SetIntervalFraction",
       [&f](fmi3Instance i) { return f.fmi3SetIntervalFraction(i, &kGrey, 1, u64, u64 + 1); }, kNotOffered},
      {"fmi3SetShiftDecimal", [&f](fmi3Instance i) { return f.fmi3SetShiftDecimal(i, &kGrey, 1, &f64); },
       kNotOffered},
      {"fmi3SetShiftFraction", [&f](fmi3Instance i) { return f.fmi3SetShiftFraction(i, &kGrey, 1, u64, u64 + 1); },
       kNotOffered},
      {"fmi3EvaluateDiscreteStates", [&f](fmi3Instance i) { return f.fmi3EvaluateDiscreteStates(i); }, kNotOffered},
      {"fmi3UpdateDiscreteStates",
       [&f](fmi3Instance i) {
         return f.fmi3UpdateDiscreteStates(i, flags, flags + 1, flags + 2, flags + 3, flags + 4, &f64);
       },
       kNotOffered},
      {"fmi3EnterContinuousTimeMode", [&f](fmi3Instance i) { return f.fmi3EnterContinuousTimeMode(i); },
       kNotOffered},
      {"fmi3CompletedIntegratorStep",
       [&f](fmi3Instance i) { return f.fmi3CompletedIntegratorStep(i, true, flags, flags + 1); }, kNotOffered},
      {"fmi3SetTime", [&f](fmi3Instance i) { return f.fmi3SetTime(i, 1.0); }, kNotOffered},
      {"fmi3SetContinuousStates", [&f](fmi3Instance i) { return f.fmi3SetContinuousStates(i, &f64, 1); },
       kNotOffered},
      {"fmi3GetContinuousStateDerivatives",
       [&f](fmi3Instance i) { return f.fmi3GetContinuousStateDerivatives(i, &f64, 1); }, kNotOffered},
      {"fmi3GetEventIndicators", [&f](fmi3Instance i) { return f.fmi3GetEventIndicators(i, &f64, 1); },
       kNotOffered},
      {"fmi3GetContinuousStates", [&f](fmi3Instance i) { return f.fmi3GetContinuousStates(i, &f64, 1); },
       kNotOffered},
      {"fmi3GetNominalsOfContinuousStates",
       [&f](fmi3Instance i) { return f.fmi3GetNominalsOfContinuousStates(i, &f64, 1); }, kNotOffered},
      {"fmi3GetNumberOfEventIndicators", [&f](fmi3Instance i) { return f.fmi3GetNumberOfEventIndicators(i, sizes); },
       kNotOffered},
      {"fmi3GetNumberOfContinuousStates",
       [&f](fmi3Instance i) { return f.fmi3GetNumberOfContinuousStates(i, sizes); }, kNotOffered},
      {"fmi3EnterStepMode", [&f](fmi3Instance i) { return f.fmi3EnterStepMode(i); }, kNotOffered},
      {"fmi3GetOutputDerivatives",
       [&f](fmi3Instance i) { return f.fmi3GetOutputDerivatives(i, &kScaled, 1, &order, &f64, 1); }, kNotOffered},
      {"fmi3DoStep",
       [&f](fmi3Instance i) {
         return f.fmi3DoStep(i, 0.0, 0.04, true, flags, flags + 1, flags + 2, &f64);
       },
       nullptr},
      {"fmi3ActivateModelPartition", [&f](fmi3Instance i) { return f.fmi3ActivateModelPartition(i, 0, 0.0); },
       kNotOffered},
  };
}

class FmuMisuse : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fmu().error, ""); }
};

// Every function on an instance in step mode: fmi3OK, or fmi3Error with
// one log line that says why; the instance then still steps (after a reset
// or terminate it is started again).
TEST_F(FmuMisuse, EveryFunctionInStepModeSucceedsOrSaysWhyNot) {
  std::vector<float> volts(kFrame, 0.0015f);
  for (const Call& c : every_call()) {
    SCOPED_TRACE(c.name);
    Camera cam(c.name);
    ASSERT_TRUE(cam.start());
    const fmi3Status status = c.call(cam.instance());
    if (c.in_step_mode == nullptr) {
      EXPECT_EQ(status, fmi3OK);
      EXPECT_EQ(cam.log().count(), 0u) << cam.log().last();
    } else {
      EXPECT_EQ(status, fmi3Error);
      ASSERT_EQ(cam.log().count(), 1u);
      EXPECT_NE(cam.log().last().find(c.in_step_mode), std::string::npos) << cam.log().last();
      EXPECT_NE(cam.log().last().find(c.name), std::string::npos) << cam.log().last();
      EXPECT_EQ(cam.log().lines[0].status, fmi3Error);
      EXPECT_EQ(cam.log().lines[0].category, "logStatusError");
    }
    if (std::string(c.name) == "fmi3Terminate" || std::string(c.name) == "fmi3Reset") {
      ASSERT_EQ(fmu().fmi3Reset(cam.instance()), fmi3OK);
      ASSERT_TRUE(cam.start());
    }
    ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
    double now = -1.0;
    ASSERT_EQ(fmu().fmi3GetFloat64(cam.instance(), &kTime, 1, &now, 1), fmi3OK);
    EXPECT_EQ(cam.step(now, 0.04), fmi3OK);
  }
}

// Null, freed and bogus instances: every function returns fmi3Error without
// touching anything; fmi3FreeInstance of them does nothing.
TEST_F(FmuMisuse, NullFreedAndBogusInstancesAreRefused) {
  Camera live("live");
  ASSERT_TRUE(live.start());
  fmi3Instance freed = nullptr;
  {
    Camera gone("freed");
    ASSERT_NE(gone.instance(), nullptr);
    freed = gone.instance();
  }
  long bogus_storage[64] = {};
  for (fmi3Instance bad : {static_cast<fmi3Instance>(nullptr), freed, static_cast<fmi3Instance>(bogus_storage)}) {
    for (const Call& c : every_call()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(bad), fmi3Error);
    }
    fmu().fmi3FreeInstance(bad);
  }
  EXPECT_EQ(live.log().count(), 0u) << live.log().last();
  std::vector<float> volts(kFrame, 1.0f);
  ASSERT_EQ(live.set_voltage(volts.data()), fmi3OK);
  EXPECT_EQ(live.step(0.0, 1.0), fmi3OK);
}

enum class Mode { kInstantiated, kInitialization, kStep, kTerminated };

struct Misuse {
  const char* what;
  Mode mode;
  std::function<fmi3Status(fmi3Instance)> call;
  const char* phrase;
};

TEST_F(FmuMisuse, CallsOutOfOrderAndBadArgumentsGiveErrorAndALogLine) {
  static std::vector<float> f32(2 * kFrame);
  static std::vector<uint8_t> u8(kFrame + 1);
  static fmi3Float64 f64;
  static fmi3Boolean flags[3];
  const Fmu& f = fmu();
  auto step = [&f](double t, double h) {
    return [&f, t, h](fmi3Instance i) { return f.fmi3DoStep(i, t, h, true, flags, flags + 1, flags + 2, &f64); };
  };
  auto set_params = [&f](fmi3Int32 b, fmi3Int32 c) {
    return [&f, b, c](fmi3Instance i) {
      const fmi3ValueReference vrs[] = {kBrightness, kContrast};
      const fmi3Int32 values[] = {b, c};
      return f.fmi3SetInt32(i, vrs, 2, values, 2);
    };
  };
  const char* const kNotAllowed = "not allowed in";
  const fmi3ValueReference unknown[] = {kGrey, 7};
  const fmi3ValueReference two_frames[] = {kVoltage, kScaled};
  const Misuse cases[] = {
      // Order of calls.
      {"step before initialization", Mode::kInstantiated, step(0.0, 1.0), "not allowed in the instantiated state"},
      {"step in initialization mode", Mode::kInitialization, step(0.0, 1.0), "not allowed in initialization mode"},
      {"step after terminate", Mode::kTerminated, step(0.0, 1.0), "not allowed in the terminated state"},
      {"exit initialization before entering it", Mode::kInstantiated,
       [&f](fmi3Instance i) { return f.fmi3ExitInitializationMode(i); }, kNotAllowed},
      {"enter initialization twice", Mode::kInitialization,
       [&f](fmi3Instance i) { return f.fmi3EnterInitializationMode(i, false, 0.0, 0.0, false, 0.0); }, kNotAllowed},
      {"terminate before initialization", Mode::kInstantiated, [&f](fmi3Instance i) { return f.fmi3Terminate(i); },
       kNotAllowed},
      {"terminate twice", Mode::kTerminated, [&f](fmi3Instance i) { return f.fmi3Terminate(i); }, kNotAllowed},
      {"set an input after terminate", Mode::kTerminated,
       [&f](fmi3Instance i) { return f.fmi3SetFloat32(i, &kVoltage, 1, f32.data(), kFrame); }, kNotAllowed},
      {"set a parameter after terminate", Mode::kTerminated, set_params(50, 50), kNotAllowed},
      // Value references and counts.
      {"unknown value reference", Mode::kStep,
       [&f, &unknown](fmi3Instance i) { return f.fmi3GetUInt8(i, unknown, 2, u8.data(), kFrame + 1); },
       "unknown value reference 7"},
      {"unknown value reference, set", Mode::kInstantiated,
       [&f](fmi3Instance i) {
         const fmi3ValueReference vr = 4000000000u;
         const fmi3Int32 v = 1;
         return f.fmi3SetInt32(i, &vr, 1, &v, 1);
       },
       "unknown value reference 4000000000"},
      {"one value short of a frame", Mode::kStep,
       [&f](fmi3Instance i) { return f.fmi3SetFloat32(i, &kVoltage, 1, f32.data(), kFrame - 1); },
       "81919 values given for value references that hold 81920"},
      {"one value more than a frame", Mode::kStep,
       [&f](fmi3Instance i) { return f.fmi3GetUInt8(i, &kGrey, 1, u8.data(), kFrame + 1); },
       "81921 values given for value references that hold 81920"},
      {"two frames in one call, counted as one", Mode::kStep,
       [&f, &two_frames](fmi3Instance i) { return f.fmi3GetFloat32(i, two_frames, 2, f32.data(), kFrame); },
       "81920 values given for value references that hold 163840"},
      {"scalar with a frame's count", Mode::kStep,
       [&f](fmi3Instance i) { return f.fmi3GetFloat64(i, &kTime, 1, &f64, kFrame); }, "values given"},
      {"value references missing", Mode::kStep,
       [&f](fmi3Instance i) { return f.fmi3GetUInt8(i, nullptr, 1, u8.data(), kFrame); },
       "no array of them"},
      {"values missing", Mode::kStep,
       [&f](fmi3Instance i) { return f.fmi3GetUInt8(i, &kGrey, 1, nullptr, kFrame); }, "no array for them"},
      {"wrong type", Mode::kStep,
       [&f](fmi3Instance i) { return f.fmi3GetFloat32(i, &kGrey, 1, f32.data(), kFrame); },
       "value reference 2 (grey) is of type UInt8, not Float32"},
      // Outputs and ranges.
      {"set an output", Mode::kStep,
       [&f](fmi3Instance i) { return f.fmi3SetFloat32(i, &kScaled, 1, f32.data(), kFrame); },
       "scaled (value reference 4) cannot be set: it is an output"},
      {"brightness above its range", Mode::kStep, set_params(101, 50), "brightness = 101 is outside its range 0 to 100"},
      {"contrast below its range", Mode::kInstantiated, set_params(50, -1),
       "contrast = -1 is outside its range 0 to 100"},
      // Step arguments.
      {"step size 0", Mode::kStep, step(0.0, 0.0), "communication step size 0 is not positive"},
      {"negative step size", Mode::kStep, step(1.0, -0.5), "is not positive"},
      {"step size not a number", Mode::kStep, step(0.0, kNaN), "is not positive"},
      {"communication point not a number", Mode::kStep, step(kNaN, 1.0), "communication point is not a number"},
      {"step size infinite", Mode::kStep, step(0.0, kInf), "communication step size inf is not finite"},
      {"communication point infinite", Mode::kStep, step(kInf, 1.0), "communication point inf is not finite"},
      {"communication point minus infinity", Mode::kStep, step(-kInf, 1.0),
       "communication point -inf is not finite"},
      // The FMU is at time 0: a step starts there.
      {"time jumps ahead", Mode::kStep, step(0.5, 0.04), "communication point 0.5 is not the FMU's time 0"},
      {"time goes back", Mode::kStep, step(-0.04, 0.04), "is not the FMU's time 0"},
      {"a microsecond off", Mode::kStep, step(1e-6, 0.04), "is not the FMU's time"},
      {"result pointers missing", Mode::kStep,
       [&f](fmi3Instance i) { return f.fmi3DoStep(i, 0.0, 1.0, true, nullptr, nullptr, nullptr, nullptr); },
       "a result argument is null"},
      // Initialization arguments and logging categories.
      {"stop time before start time", Mode::kInstantiated,
       [&f](fmi3Instance i) { return f.fmi3EnterInitializationMode(i, false, 0.0, 2.0, true, 1.0); },
       "stop time 1 lies before start time 2"},
      {"unknown log category", Mode::kStep,
       [&f](fmi3Instance i) {
         const fmi3String categories[] = {"logAll"};
         return f.fmi3SetDebugLogging(i, true, 1, categories);
       },
       "unknown log category logAll"},
  };
  std::vector<float> volts(kFrame, 2.0f);
  for (const Misuse& m : cases) {
    SCOPED_TRACE(m.what);
    Camera cam(m.what);
    if (m.mode != Mode::kInstantiated) {
      ASSERT_EQ(fmu().fmi3EnterInitializationMode(cam.instance(), false, 0.0, 0.0, false, 0.0), fmi3OK);
    }
    if (m.mode == Mode::kStep || m.mode == Mode::kTerminated) {
      ASSERT_EQ(fmu().fmi3ExitInitializationMode(cam.instance()), fmi3OK);
    }
    if (m.mode == Mode::kTerminated) {
      ASSERT_EQ(fmu().fmi3Terminate(cam.instance()), fmi3OK);
    }
    EXPECT_EQ(m.call(cam.instance()), fmi3Error);
    ASSERT_EQ(cam.log().count(), 1u);
    EXPECT_NE(cam.log().last().find(m.phrase), std::string::npos) << cam.log().last();
    EXPECT_EQ(cam.log().last().rfind(m.what, 0), 0u) << "the message names the instance: " << cam.log().last();
    // The instance is where it was: from step mode it steps on.
    if (m.mode == Mode::kStep) {
      ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
      EXPECT_EQ(cam.step(0.0, 1.0), fmi3OK);
      EXPECT_EQ(cam.outputs().grey, std::vector<uint8_t>(kFrame, 128));
    }
  }
}

// Logging follows the instantiation flag and fmi3SetDebugLogging; the error
// is returned either way.
TEST_F(FmuMisuse, LoggingFollowsSetDebugLogging) {
  Camera cam("quiet", false);
  ASSERT_TRUE(cam.start());
  fmi3Int32 v = 0;
  const fmi3ValueReference bad = 99;
  auto misuse = [&] { return fmu().fmi3GetInt32(cam.instance(), &bad, 1, &v, 1); };
  const fmi3String ours[] = {"logStatusError"};
  struct Setting {
    const char* what;
    bool on;
    size_t n;
    const fmi3String* categories;
    size_t lines_after;
  };
  const Setting settings[] = {
      {"off from instantiation", false, 0, nullptr, 0},  // applied below as the starting point
      {"all categories on", true, 0, nullptr, 1},
      {"our category off", false, 1, ours, 1},
      {"our category on", true, 1, ours, 2},
      {"all off", false, 0, nullptr, 2},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.what);
    if (&s != &settings[0]) {
      ASSERT_EQ(fmu().fmi3SetDebugLogging(cam.instance(), s.on, s.n, s.categories), fmi3OK);
    }
    EXPECT_EQ(misuse(), fmi3Error);
    EXPECT_EQ(cam.log().count(), s.lines_after);
  }
}

// Instantiation refused: interface types not offered, another model's
// token, no name, event mode or intermediate variables asked for. Null and a
// log line when logging is on; null and silence when it is off or there is
// no callback.
TEST_F(FmuMisuse, RefusedInstantiationsReturnNullAndSayWhy) {
  const Fmu& f = fmu();
  const char* token = f.token.c_str();
  const fmi3ValueReference wanted = kGrey;
  struct Case {
    const char* what;
    std::function<fmi3Instance(bool, LogSink*, fmi3LogMessageCallback)> make;
    const char* phrase;
  };
  const Case cases[] = {
      {"model exchange",
       [&](bool on, LogSink* sink, fmi3LogMessageCallback cb) {
         return f.fmi3InstantiateModelExchange("me", token, nullptr, false, on, sink, cb);
       },
       "model exchange is not offered"},
      {"scheduled execution",
       [&](bool on, LogSink* sink, fmi3LogMessageCallback cb) {
         return f.fmi3InstantiateScheduledExecution("se", token, nullptr, false, on, sink, cb, nullptr, nullptr,
                                                    nullptr);
       },
       "scheduled execution is not offered"},
      {"another model's token",
       [&](bool on, LogSink* sink, fmi3LogMessageCallback cb) {
         return f.fmi3InstantiateCoSimulation("cs", "{00000000-0000-0000-0000-000000000000}", nullptr, false, on,
                                              false, false, nullptr, 0, sink, cb, nullptr);
       },
       "does not match this FMU"},
      {"no token",
       [&](bool on, LogSink* sink, fmi3LogMessageCallback cb) {
         return f.fmi3InstantiateCoSimulation("cs", nullptr, nullptr, false, on, false, false, nullptr, 0, sink, cb,
                                              nullptr);
       },
       "does not match this FMU"},
      {"no name",
       [&](bool on, LogSink* sink, fmi3LogMessageCallback cb) {
         return f.fmi3InstantiateCoSimulation(nullptr, token, nullptr, false, on, false, false, nullptr, 0, sink, cb,
                                              nullptr);
       },
       "needs a name"},
      {"event mode",
       [&](bool on, LogSink* sink, fmi3LogMessageCallback cb) {
         return f.fmi3InstantiateCoSimulation("cs", token, nullptr, false, on, true, false, nullptr, 0, sink, cb,
                                              nullptr);
       },
       "event mode is not offered"},
      {"intermediate variables",
       [&](bool on, LogSink* sink, fmi3LogMessageCallback cb) {
         return f.fmi3InstantiateCoSimulation("cs", token, nullptr, false, on, false, false, &wanted, 1, sink, cb,
                                              nullptr);
       },
       "intermediate updates are not offered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogSink loud, quiet;
    EXPECT_EQ(c.make(true, &loud, log_message), nullptr);
    ASSERT_EQ(loud.count(), 1u);
    EXPECT_NE(loud.last().find(c.phrase), std::string::npos) << loud.last();
    EXPECT_EQ(loud.lines[0].status, fmi3Error);
    EXPECT_EQ(c.make(false, &quiet, log_message), nullptr);
    EXPECT_EQ(quiet.count(), 0u);
    EXPECT_EQ(c.make(true, nullptr, nullptr), nullptr);
  }
}

}  // namespace
}  // namespace fmu_test
