// The time of a co-simulation: each step starts at the FMU's time (the start
// time, then the end of the last step) and, with a stop time defined, ends
// no later than the stop time, each within a relative tolerance that covers
// an importer's rounding (25 steps of 0.04 s end at 1.0). A refused step
// returns fmi3Error with one log line and changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fmu_importer.hpp"

namespace fmu_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

class FmuSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fmu().error, "");
    volts.assign(kFrame, 0.0f);
    for (size_t i = 0; i < kFrame; ++i) volts[i] = 0.001f * static_cast<float>(i % 3000);
  }

  static bool initialize(Camera& cam, double start, bool stop_defined, double stop) {
    return fmu().fmi3EnterInitializationMode(cam.instance(), false, 0.0, start, stop_defined, stop) == fmi3OK &&
           fmu().fmi3ExitInitializationMode(cam.instance()) == fmi3OK;
  }

  static double time_of(Camera& cam) {
    double t = std::nan("");
    EXPECT_EQ(fmu().fmi3GetFloat64(cam.instance(), &kTime, 1, &t, 1), fmi3OK);
    return t;
  }

  // A refused step: fmi3Error, one log line with `phrase`, and the time and
  // the outputs as they were.
  static void expect_refused(Camera& cam, double t, double h, const std::string& phrase) {
    const double before = time_of(cam);
    const Camera::Outputs outputs = cam.outputs();
    const size_t lines = cam.log().count();
    EXPECT_EQ(cam.step(t, h), fmi3Error);
    ASSERT_EQ(cam.log().count(), lines + 1);
    EXPECT_NE(cam.log().last().find(phrase), std::string::npos) << cam.log().last();
    EXPECT_EQ(time_of(cam), before);
    EXPECT_TRUE(cam.outputs() == outputs);
  }

  std::vector<float> volts;
};

// 25 steps of 0.04 s from 0, the time added up step by step as importers do,
// reach the stop time 1.0; the 26th step is refused. The same with the
// communication points computed as start + n x 0.04 (fmusim's way).
TEST_F(FmuSteps, TwentyFiveStepsOf40msEndAtTheStopTime1) {
  for (const bool multiplied : {false, true}) {
    SCOPED_TRACE(multiplied ? "points start + n x 0.04" : "points added up");
    Camera cam;
    ASSERT_TRUE(initialize(cam, 0.0, true, 1.0));
    ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
    double t = 0.0;
    for (int n = 0; n < 25; ++n) {
      const double next = multiplied ? (n + 1) * 0.04 : t + 0.04;
      ASSERT_EQ(cam.step(t, next - t), fmi3OK) << "step " << n + 1 << " from " << t << ": " << cam.log().last();
      t = next;
    }
    if (!multiplied) {
      EXPECT_NE(t, 1.0);  // the sum is off by rounding: the tolerance is needed
    }
    EXPECT_NEAR(time_of(cam), 1.0, 1e-12);
    expect_refused(cam, t, 0.04, "past the stop time 1");
  }
}

// One step against a stop time: where it ends decides, relative to the
// magnitudes of the times and the step.
TEST_F(FmuSteps, AStepEndingPastTheStopTimeIsRefused) {
  struct Case {
    const char* what;
    double start;
    bool stop_defined;
    double stop, h;
    bool accepted;
  };
  const Case cases[] = {
      {"ends at the stop time", 0.0, true, 1.0, 1.0, true},
      {"ends short of it", 0.0, true, 1.0, 0.5, true},
      {"ends 1e-12 s past it", 0.0, true, 1.0, 1.0 + 1e-12, true},
      {"ends 1 us past it", 0.0, true, 1.0, 1.0 + 1e-6, false},
      {"ends a step past it", 0.96, true, 1.0, 0.08, false},
      {"start time is the stop time", 2.0, true, 2.0, 0.04, false},
      {"at 1e6 s, ends at the stop time", 1e6, true, 1e6 + 0.04, 0.04, true},
      {"at 1e6 s, ends a step past it", 1e6, true, 1e6 + 0.04, 0.08, false},
      {"no stop time", 0.0, false, 0.0, 1e6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Camera cam(c.what);
    ASSERT_TRUE(initialize(cam, c.start, c.stop_defined, c.stop));
    ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
    if (c.accepted) {
      EXPECT_EQ(cam.step(c.start, c.h), fmi3OK) << cam.log().last();
      EXPECT_EQ(time_of(cam), c.start + c.h);
      EXPECT_EQ(cam.log().count(), 0u);
    } else {
      expect_refused(cam, c.start, c.h, "past the stop time");
      // Still in step mode: a step that fits is taken.
      if (c.stop > c.start) {
        EXPECT_EQ(cam.step(c.start, c.stop - c.start), fmi3OK) << cam.log().last();
      }
    }
  }
}

// Each step starts at the FMU's time: a communication point off by the
// importer's rounding is taken, one that jumps ahead or goes back is not.
TEST_F(FmuSteps, CommunicationPointsMustBeTheFmusTime) {
  struct Case {
    const char* what;
    double start, t, h;
    bool accepted;
    const char* phrase;
  };
  const Case cases[] = {
      {"the start time", 0.3, 0.3, 0.1, true, ""},
      {"one unit in the last place ahead", 0.3, std::nextafter(0.3, 1.0), 0.1, true, ""},
      {"two units behind", 0.3, std::nextafter(std::nextafter(0.3, 0.0), 0.0), 0.1, true, ""},
      {"1e-6 s ahead", 0.3, 0.3 + 1e-6, 0.1, false, "is not the FMU's time 0.29999999999999999"},
      {"a step behind", 0.3, 0.2, 0.1, false, "communication point 0.20000000000000001 is not"},
      {"at 1e6 s, a microsecond ahead", 1e6, 1e6 + 1e-6, 0.04, true, ""},
      {"at 1e6 s, a step ahead", 1e6, 1e6 + 0.04, 0.04, false, "is not the FMU's time 1000000"},
      {"the step's end not finite", 1e308, 1e308, 1e308, false, "ends at inf"},
      {"step size infinite", 0.3, 0.3, kInf, false, "communication step size inf is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Camera cam(c.what);
    ASSERT_TRUE(initialize(cam, c.start, false, 0.0));
    ASSERT_EQ(cam.set_voltage(volts.data()), fmi3OK);
    if (c.accepted) {
      EXPECT_EQ(cam.step(c.t, c.h), fmi3OK) << cam.log().last();
      // The step ends where the importer's point and size put it.
      EXPECT_EQ(time_of(cam), c.t + c.h);
    } else {
      expect_refused(cam, c.t, c.h, c.phrase);
    }
  }
}

// A start time that is not a number or not finite is refused.
TEST_F(FmuSteps, StartTimeMustBeFinite) {
  for (const double start : {kInf, -kInf, std::nan("")}) {
    SCOPED_TRACE(start);
    Camera cam;
    EXPECT_EQ(fmu().fmi3EnterInitializationMode(cam.instance(), false, 0.0, start, false, 0.0), fmi3Error);
    ASSERT_EQ(cam.log().count(), 1u);
    EXPECT_NE(cam.log().last().find("start time"), std::string::npos) << cam.log().last();
    // Still instantiated: a finite start time is taken.
    EXPECT_TRUE(initialize(cam, 0.0, false, 0.0));
  }
}

}  // namespace
}  // namespace fmu_test
