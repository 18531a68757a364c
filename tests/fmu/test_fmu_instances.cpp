// Instances are independent: each owns its buffers and parameters. Runs
// interleaved on one thread, and runs on two threads at once, give
// the frames each run gives alone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "fmu_importer.hpp"

namespace fmu_test {
namespace {

// A warm spot drifting over sensor noise around `base` volts.
std::vector<std::vector<float>> moving_scene(float base, float spot, unsigned seed, int frames) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.0003f);
  std::vector<std::vector<float>> run;
  for (int f = 0; f < frames; ++f) {
    std::vector<float> v(kFrame);
    for (size_t i = 0; i < kFrame; ++i) {
      const float x = static_cast<float>(static_cast<int>(i % 320) - 100 - 4 * f);
      const float y = static_cast<float>(static_cast<int>(i / 320) - 128);
      v[i] = base + spot * std::exp(-(x * x + y * y) / 2000.0f) + noise(rng);
    }
    run.push_back(v);
  }
  return run;
}

struct CameraRun {
  std::vector<std::vector<float>> frames;
  int32_t brightness, contrast;
};

std::vector<Camera::Outputs> run_alone(const CameraRun& run, const char* name) {
  std::vector<Camera::Outputs> out;
  Camera cam(name);
  if (!cam.start() || cam.set_parameters(run.brightness, run.contrast) != fmi3OK) return out;
  for (size_t f = 0; f < run.frames.size(); ++f) {
    if (cam.set_voltage(run.frames[f].data()) != fmi3OK || cam.step(0.04 * f, 0.04) != fmi3OK) break;
    out.push_back(cam.outputs());
  }
  return out;
}

class FmuInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fmu().error, "");
    a = {moving_scene(0.0012f, 0.0010f, 1, 6), 100, 100};
    b = {moving_scene(1.7f, 0.9f, 2, 6), 60, 85};
    alone_a = run_alone(a, "a alone");
    alone_b = run_alone(b, "b alone");
    ASSERT_EQ(alone_a.size(), a.frames.size());
    ASSERT_EQ(alone_b.size(), b.frames.size());
    ASSERT_FALSE(alone_a[0] == alone_b[0]);
  }

  CameraRun a, b;
  std::vector<Camera::Outputs> alone_a, alone_b;
};

TEST_F(FmuInstances, TwoInstancesSteppedInTurnStayIndependent) {
  Camera cam_a("a"), cam_b("b");
  ASSERT_TRUE(cam_a.start());
  ASSERT_TRUE(cam_b.start());
  ASSERT_EQ(cam_a.set_parameters(a.brightness, a.contrast), fmi3OK);
  ASSERT_EQ(cam_b.set_parameters(b.brightness, b.contrast), fmi3OK);
  for (size_t f = 0; f < a.frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    // Both inputs set before either steps: each instance keeps its own.
    ASSERT_EQ(cam_a.set_voltage(a.frames[f].data()), fmi3OK);
    ASSERT_EQ(cam_b.set_voltage(b.frames[f].data()), fmi3OK);
    ASSERT_EQ(cam_b.step(0.04 * f, 0.04), fmi3OK);
    ASSERT_EQ(cam_a.step(0.04 * f, 0.04), fmi3OK);
    EXPECT_TRUE(cam_a.outputs() == alone_a[f]);
    EXPECT_TRUE(cam_b.outputs() == alone_b[f]);
  }
  // One instance freed, the other carries on.
  {
    Camera gone("short-lived");
    ASSERT_TRUE(gone.start());
  }
  ASSERT_EQ(cam_b.set_voltage(b.frames[0].data()), fmi3OK);
  ASSERT_EQ(cam_b.step(0.04 * a.frames.size(), 0.04), fmi3OK);
  EXPECT_TRUE(cam_b.outputs() == alone_b[0]);
}

TEST_F(FmuInstances, InstancesOnTwoThreadsGiveTheFramesOfRunsAlone) {
  std::vector<Camera::Outputs> on_thread_a, on_thread_b;
  for (int round = 0; round < 2; ++round) {
    std::thread ta([&] { on_thread_a = run_alone(a, "thread a"); });
    std::thread tb([&] { on_thread_b = run_alone(b, "thread b"); });
    ta.join();
    tb.join();
    ASSERT_EQ(on_thread_a.size(), alone_a.size());
    ASSERT_EQ(on_thread_b.size(), alone_b.size());
    for (size_t f = 0; f < alone_a.size(); ++f) {
      EXPECT_TRUE(on_thread_a[f] == alone_a[f]) << "round " << round << ", frame " << f;
      EXPECT_TRUE(on_thread_b[f] == alone_b[f]) << "round " << round << ", frame " << f;
    }
  }
}

}  // namespace
}  // namespace fmu_test
