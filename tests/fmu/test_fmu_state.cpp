// FMU states: a state saved, restored and stepped again gives the same
// frames, also through its serialized form on another instance; corrupt or
// foreign byte strings and foreign state pointers are refused with fmi3Error
// and a log line, changing nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fmu_importer.hpp"

namespace fmu_test {
namespace {

std::vector<std::vector<float>> random_frames(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0005f, 0.0026f);
  std::vector<std::vector<float>> frames(count, std::vector<float>(kFrame));
  for (auto& f : frames) {
    for (float& v : f) v = dist(rng);
  }
  return frames;
}

class FmuState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fmu().error, "");
    frames = random_frames(6, 5);
    ASSERT_TRUE(cam.start());
  }

  // Steps `cam` through frames [from, to) from time `from` on, returning the outputs.
  std::vector<Camera::Outputs> steps(Camera& c, int from, int to) {
    std::vector<Camera::Outputs> out;
    for (int f = from; f < to; ++f) {
      EXPECT_EQ(c.set_voltage(frames[f].data()), fmi3OK);
      EXPECT_EQ(c.step(f, 1.0), fmi3OK);
      out.push_back(c.outputs());
    }
    return out;
  }

  double time_of(Camera& c) {
    double t = -1.0;
    EXPECT_EQ(fmu().fmi3GetFloat64(c.instance(), &kTime, 1, &t, 1), fmi3OK);
    return t;
  }

  // The state `state` of `c` in serialized form.
  std::vector<fmi3Byte> serialized(Camera& c, fmi3FMUState state) {
    size_t size = 0;
    EXPECT_EQ(fmu().fmi3SerializedFMUStateSize(c.instance(), state, &size), fmi3OK);
    std::vector<fmi3Byte> bytes(size);
    EXPECT_EQ(fmu().fmi3SerializeFMUState(c.instance(), state, bytes.data(), size), fmi3OK);
    return bytes;
  }

  int32_t brightness_of(Camera& c) {
    int32_t b = -1;
    EXPECT_EQ(fmu().fmi3GetInt32(c.instance(), &kBrightness, 1, &b, 1), fmi3OK);
    return b;
  }

  std::vector<std::vector<float>> frames;
  Camera cam{"saved"};
};

TEST_F(FmuState, RestoredStateStepsToTheSameFrames) {
  steps(cam, 0, 3);
  const Camera::Outputs at_save = cam.outputs();
  fmi3FMUState state = nullptr;
  ASSERT_EQ(fmu().fmi3GetFMUState(cam.instance(), &state), fmi3OK);
  ASSERT_NE(state, nullptr);
  const std::vector<Camera::Outputs> ahead = steps(cam, 3, 6);
  ASSERT_EQ(cam.set_parameters(20, 30), fmi3OK);

  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE("restore " + std::to_string(again + 1));
    ASSERT_EQ(fmu().fmi3SetFMUState(cam.instance(), state), fmi3OK);
    EXPECT_TRUE(cam.outputs() == at_save);
    EXPECT_EQ(time_of(cam), 3.0);
    EXPECT_EQ(brightness_of(cam), 100);
    const std::vector<Camera::Outputs> replay = steps(cam, 3, 6);
    for (size_t i = 0; i < ahead.size(); ++i) EXPECT_TRUE(replay[i] == ahead[i]) << "frame " << 3 + i;
  }

  // Getting into an existing state overwrites it in place.
  fmi3FMUState same = state;
  ASSERT_EQ(fmu().fmi3GetFMUState(cam.instance(), &same), fmi3OK);
  EXPECT_EQ(same, state);
  ASSERT_EQ(fmu().fmi3SetFMUState(cam.instance(), state), fmi3OK);
  EXPECT_EQ(time_of(cam), 6.0);
  EXPECT_TRUE(cam.outputs() == ahead.back());

  ASSERT_EQ(fmu().fmi3FreeFMUState(cam.instance(), &state), fmi3OK);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(fmu().fmi3FreeFMUState(cam.instance(), &state), fmi3OK);  // null: nothing to free
  EXPECT_EQ(cam.log().count(), 0u) << cam.log().last();
}

TEST_F(FmuState, SerializedStateRestoresOnAnotherInstance) {
  steps(cam, 0, 3);
  fmi3FMUState state = nullptr;
  ASSERT_EQ(fmu().fmi3GetFMUState(cam.instance(), &state), fmi3OK);
  const std::vector<fmi3Byte> bytes = serialized(cam, state);
  const size_t size = bytes.size();
  // Every value of the instance: four frames of 81,920 elements and more.
  ASSERT_GT(size, kFrame * (4 + 1 + 2 + 4));
  EXPECT_EQ(serialized(cam, state), bytes);
  ASSERT_EQ(fmu().fmi3FreeFMUState(cam.instance(), &state), fmi3OK);
  const std::vector<Camera::Outputs> ahead = steps(cam, 3, 6);

  Camera other("restored");
  ASSERT_TRUE(other.start(100.0));
  fmi3FMUState restored = nullptr;
  ASSERT_EQ(fmu().fmi3DeserializeFMUState(other.instance(), bytes.data(), size, &restored), fmi3OK);
  ASSERT_NE(restored, nullptr);
  ASSERT_EQ(fmu().fmi3SetFMUState(other.instance(), restored), fmi3OK);
  EXPECT_EQ(time_of(other), 3.0);
  const std::vector<Camera::Outputs> replay = steps(other, 3, 6);
  for (size_t i = 0; i < ahead.size(); ++i) EXPECT_TRUE(replay[i] == ahead[i]) << "frame " << 3 + i;

  // Deserializing into an existing state overwrites it.
  fmi3FMUState into = restored;
  ASSERT_EQ(fmu().fmi3DeserializeFMUState(other.instance(), bytes.data(), size, &into), fmi3OK);
  EXPECT_EQ(into, restored);
  EXPECT_EQ(other.log().count(), 0u) << other.log().last();
  // Left to FreeInstance: states still held are released with the instance.
}

TEST_F(FmuState, CorruptOrForeignBytesAreRefused) {
  steps(cam, 0, 2);
  fmi3FMUState state = nullptr;
  ASSERT_EQ(fmu().fmi3GetFMUState(cam.instance(), &state), fmi3OK);
  const std::vector<fmi3Byte> good = serialized(cam, state);
  const size_t size = good.size();
  ASSERT_GT(size, 64u);
  const Camera::Outputs before = cam.outputs();

  struct Case {
    const char* what;
    std::vector<fmi3Byte> bytes;
  };
  std::vector<Case> cases;
  auto flipped = [&](size_t at) {
    std::vector<fmi3Byte> b = good;
    b[at] ^= 0x10;
    return b;
  };
  cases.push_back({"last byte cut off", std::vector<fmi3Byte>(good.begin(), good.end() - 1)});
  std::vector<fmi3Byte> longer = good;
  longer.push_back(0);
  cases.push_back({"one byte more", longer});
  cases.push_back({"header only", std::vector<fmi3Byte>(good.begin(), good.begin() + 64)});
  cases.push_back({"a few bytes", std::vector<fmi3Byte>(good.begin(), good.begin() + 7)});
  cases.push_back({"one bit flipped in the middle", flipped(size / 2)});
  std::mt19937 rng(3);
  std::vector<fmi3Byte> noise(size);
  for (fmi3Byte& b : noise) b = static_cast<fmi3Byte>(rng());
  cases.push_back({"foreign bytes of the right size", noise});
  cases.push_back({"all zero", std::vector<fmi3Byte>(size, 0)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t lines = cam.log().count();
    fmi3FMUState got = nullptr;
    EXPECT_EQ(fmu().fmi3DeserializeFMUState(cam.instance(), c.bytes.data(), c.bytes.size(), &got), fmi3Error);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(cam.log().count(), lines + 1);
    EXPECT_NE(cam.log().last().find("refused"), std::string::npos) << cam.log().last();
    // An existing state handed in keeps its contents.
    fmi3FMUState kept = state;
    EXPECT_EQ(fmu().fmi3DeserializeFMUState(cam.instance(), c.bytes.data(), c.bytes.size(), &kept), fmi3Error);
    EXPECT_EQ(kept, state);
  }
  fmi3FMUState empty = nullptr;
  EXPECT_EQ(fmu().fmi3DeserializeFMUState(cam.instance(), nullptr, 0, &empty), fmi3Error);
  EXPECT_TRUE(cam.outputs() == before);
  steps(cam, 2, 4);
  ASSERT_EQ(fmu().fmi3SetFMUState(cam.instance(), state), fmi3OK);
  EXPECT_TRUE(cam.outputs() == before);
  EXPECT_EQ(fmu().fmi3FreeFMUState(cam.instance(), &state), fmi3OK);
}

// Any changed byte is refused: every byte of the first 256 (identity,
// layout, mode, stop time, time), then one byte in every 4,093 through the
// frames and parameters, and the last 32; each flipped in one bit and
// in all bits.
TEST_F(FmuState, AnyChangedByteIsRefused) {
  steps(cam, 0, 2);
  fmi3FMUState state = nullptr;
  ASSERT_EQ(fmu().fmi3GetFMUState(cam.instance(), &state), fmi3OK);
  const std::vector<fmi3Byte> good = serialized(cam, state);
  ASSERT_EQ(fmu().fmi3FreeFMUState(cam.instance(), &state), fmi3OK);
  std::vector<size_t> positions;
  for (size_t at = 0; at < 256; ++at) positions.push_back(at);
  for (size_t at = 256; at + 32 < good.size(); at += 4093) positions.push_back(at);
  for (size_t at = good.size() - 32; at < good.size(); ++at) positions.push_back(at);

  Camera fresh("fresh");
  std::vector<fmi3Byte> bytes = good;
  size_t accepted = 0;
  for (size_t at : positions) {
    for (const fmi3Byte mask : {fmi3Byte{0x01}, fmi3Byte{0xFF}}) {
      bytes[at] ^= mask;
      fmi3FMUState got = nullptr;
      if (fmu().fmi3DeserializeFMUState(fresh.instance(), bytes.data(), bytes.size(), &got) != fmi3Error ||
          got != nullptr) {
        ADD_FAILURE() << "byte " << at << " changed by 0x" << std::hex << static_cast<int>(mask) << " was accepted";
        ++accepted;
      }
      bytes[at] ^= mask;
    }
    if (accepted > 5) break;
  }
  // And the unchanged bytes restore into the fresh instance.
  fmi3FMUState restored = nullptr;
  EXPECT_EQ(fmu().fmi3DeserializeFMUState(fresh.instance(), bytes.data(), bytes.size(), &restored), fmi3OK);
}

// State pointers that are not this instance's: refused before use.
TEST_F(FmuState, ForeignStatePointersAreRefused) {
  Camera other("other");
  ASSERT_TRUE(other.start());
  fmi3FMUState theirs = nullptr, mine = nullptr;
  ASSERT_EQ(fmu().fmi3GetFMUState(other.instance(), &theirs), fmi3OK);
  ASSERT_EQ(fmu().fmi3GetFMUState(cam.instance(), &mine), fmi3OK);
  fmi3FMUState stale = mine;
  ASSERT_EQ(fmu().fmi3FreeFMUState(cam.instance(), &mine), fmi3OK);
  int local = 0;
  fmi3FMUState bogus = &local;
  std::vector<fmi3Byte> buffer(16);
  size_t size = 0;

  struct Case {
    const char* what;
    fmi3Status (*call)(fmi3Instance, fmi3FMUState, std::vector<fmi3Byte>&, size_t&);
  };
  const Case calls[] = {
      {"fmi3SetFMUState", [](fmi3Instance i, fmi3FMUState s, std::vector<fmi3Byte>&, size_t&) {
         return fmu().fmi3SetFMUState(i, s);
       }},
      {"fmi3GetFMUState into it", [](fmi3Instance i, fmi3FMUState s, std::vector<fmi3Byte>&, size_t&) {
         return fmu().fmi3GetFMUState(i, &s);
       }},
      {"fmi3FreeFMUState", [](fmi3Instance i, fmi3FMUState s, std::vector<fmi3Byte>&, size_t&) {
         return fmu().fmi3FreeFMUState(i, &s);
       }},
      {"fmi3SerializedFMUStateSize", [](fmi3Instance i, fmi3FMUState s, std::vector<fmi3Byte>&, size_t& n) {
         return fmu().fmi3SerializedFMUStateSize(i, s, &n);
       }},
      {"fmi3SerializeFMUState", [](fmi3Instance i, fmi3FMUState s, std::vector<fmi3Byte>& b, size_t&) {
         return fmu().fmi3SerializeFMUState(i, s, b.data(), b.size());
       }},
  };
  for (const Case& c : calls) {
    for (fmi3FMUState s : {theirs, stale, bogus}) {
      SCOPED_TRACE(std::string(c.what) + (s == theirs ? ", another instance's state" : s == stale ? ", freed" : ", bogus"));
      const size_t lines = cam.log().count();
      EXPECT_EQ(c.call(cam.instance(), s, buffer, size), fmi3Error);
      EXPECT_EQ(cam.log().count(), lines + 1);
      EXPECT_NE(cam.log().last().find("not an FMU state of this instance"), std::string::npos) << cam.log().last();
    }
  }
  // A state of this instance, into a buffer of the wrong size; no place for
  // the state; no state.
  ASSERT_EQ(fmu().fmi3GetFMUState(cam.instance(), &mine), fmi3OK);
  EXPECT_EQ(fmu().fmi3SerializeFMUState(cam.instance(), mine, buffer.data(), buffer.size()), fmi3Error);
  EXPECT_EQ(fmu().fmi3GetFMUState(cam.instance(), nullptr), fmi3Error);
  EXPECT_EQ(fmu().fmi3SetFMUState(cam.instance(), nullptr), fmi3Error);
  EXPECT_EQ(fmu().fmi3SerializedFMUStateSize(cam.instance(), mine, nullptr), fmi3Error);
  EXPECT_EQ(fmu().fmi3FreeFMUState(other.instance(), &theirs), fmi3OK);
  EXPECT_EQ(other.log().count(), 0u) << other.log().last();
}

// The outputs at one communication point.
struct Sample {
  double time;
  Camera::Outputs outputs;
};

// Runs an instance in step mode as fmusim runs a co-simulation FMU from
// `start` to `stop`: communication points start + n x interval, each step
// from the last point to the next, the outputs sampled at every point (the
// first before any step), frame k of `frames` fed before the step from
// k x interval.
std::vector<Sample> run_like_fmusim(Camera& c, const std::vector<std::vector<float>>& frames, double start,
                                    double stop, double interval) {
  std::vector<Sample> samples;
  const long first = std::lround(start / interval);
  double time = start;
  for (size_t n = 0;; ++n) {
    samples.push_back({time, c.outputs()});
    if (time >= stop) break;
    const double next = start + static_cast<double>(n + 1) * interval;
    const size_t k = static_cast<size_t>(first) + n;
    EXPECT_EQ(c.set_voltage(frames[k % frames.size()].data()), fmi3OK);
    const fmi3Status stepped = c.step(time, next - time);
    EXPECT_EQ(stepped, fmi3OK) << "step from " << time << ": " << c.log().last();
    if (stepped != fmi3OK) break;
    time = next;
  }
  return samples;
}

// fmusim's state-resume workflow: a run from 0 to 0.2 saves its final state
// to bytes; a fresh instance deserializes and sets it, with no
// initialization, and runs on from 0.2 to 0.4. Its outputs at every point are
// those of one run from 0 to 0.4, bit for bit.
TEST_F(FmuState, ASavedStateResumesInAFreshInstance) {
  const std::vector<std::vector<float>> run_frames = random_frames(10, 77);
  std::vector<Sample> whole;
  {
    Camera once("once");
    ASSERT_TRUE(once.start(0.0));
    whole = run_like_fmusim(once, run_frames, 0.0, 0.4, 0.04);
    ASSERT_EQ(whole.size(), 11u);
  }

  std::vector<fmi3Byte> bytes;
  {
    Camera first("first run");
    ASSERT_TRUE(first.start(0.0));
    const std::vector<Sample> samples = run_like_fmusim(first, run_frames, 0.0, 0.2, 0.04);
    ASSERT_EQ(samples.size(), 6u);
    EXPECT_TRUE(samples[0].outputs == Camera::Outputs::frame()) << "zeros before the first step";
    fmi3FMUState state = nullptr;
    ASSERT_EQ(fmu().fmi3GetFMUState(first.instance(), &state), fmi3OK);
    bytes = serialized(first, state);
    ASSERT_EQ(fmu().fmi3FreeFMUState(first.instance(), &state), fmi3OK);
    EXPECT_EQ(fmu().fmi3Terminate(first.instance()), fmi3OK);
    EXPECT_EQ(first.log().count(), 0u) << first.log().last();
  }

  Camera resumed("resumed");
  fmi3FMUState state = nullptr;
  ASSERT_EQ(fmu().fmi3DeserializeFMUState(resumed.instance(), bytes.data(), bytes.size(), &state), fmi3OK);
  ASSERT_EQ(fmu().fmi3SetFMUState(resumed.instance(), state), fmi3OK);
  ASSERT_EQ(fmu().fmi3FreeFMUState(resumed.instance(), &state), fmi3OK);
  EXPECT_NEAR(time_of(resumed), 0.2, 1e-15);
  const std::vector<Sample> samples = run_like_fmusim(resumed, run_frames, 0.2, 0.4, 0.04);
  ASSERT_EQ(samples.size(), 6u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_TRUE(samples[i].outputs == whole[5 + i].outputs) << "at " << samples[i].time;
  }
  EXPECT_EQ(fmu().fmi3Terminate(resumed.instance()), fmi3OK);
  EXPECT_EQ(resumed.log().count(), 0u) << resumed.log().last();
}

// The stop time in force is the one the instance was initialised with, not
// the one of the run that saved the state: a state saved at the stop time
// 0.2 runs on to 0.4 in a fresh instance and in one initialised up to 0.4,
// as one run does, and stops at 0.3 in one initialised up to 0.3.
TEST_F(FmuState, AStateSavedAtItsStopTimeRunsOnToTheInstancesOwn) {
  const Fmu& f = fmu();
  const std::vector<std::vector<float>> run_frames = random_frames(10, 78);
  std::vector<Sample> whole;
  {
    Camera once("once");
    ASSERT_TRUE(once.start(0.0));
    whole = run_like_fmusim(once, run_frames, 0.0, 0.4, 0.04);
    ASSERT_EQ(whole.size(), 11u);
  }
  std::vector<fmi3Byte> bytes;
  {
    Camera first("first run");
    ASSERT_EQ(f.fmi3EnterInitializationMode(first.instance(), false, 0.0, 0.0, true, 0.2), fmi3OK);
    ASSERT_EQ(f.fmi3ExitInitializationMode(first.instance()), fmi3OK);
    ASSERT_EQ(run_like_fmusim(first, run_frames, 0.0, 0.2, 0.04).size(), 6u);
    fmi3FMUState state = nullptr;
    ASSERT_EQ(f.fmi3GetFMUState(first.instance(), &state), fmi3OK);
    bytes = serialized(first, state);
  }
  for (const double stop : {0.0, 0.4}) {
    SCOPED_TRACE(stop == 0.0 ? "a fresh instance" : "an instance initialised up to 0.4");
    Camera resumed("resumed");
    if (stop > 0.0) {
      ASSERT_EQ(f.fmi3EnterInitializationMode(resumed.instance(), false, 0.0, 0.0, true, stop), fmi3OK);
    }
    fmi3FMUState state = nullptr;
    ASSERT_EQ(f.fmi3DeserializeFMUState(resumed.instance(), bytes.data(), bytes.size(), &state), fmi3OK);
    ASSERT_EQ(f.fmi3SetFMUState(resumed.instance(), state), fmi3OK);
    const std::vector<Sample> samples = run_like_fmusim(resumed, run_frames, 0.2, 0.4, 0.04);
    ASSERT_EQ(samples.size(), 6u);
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_TRUE(samples[i].outputs == whole[5 + i].outputs) << "at " << samples[i].time;
    }
    EXPECT_EQ(resumed.log().count(), 0u) << resumed.log().last();
  }
  Camera shorter("initialised up to 0.3");
  ASSERT_EQ(f.fmi3EnterInitializationMode(shorter.instance(), false, 0.0, 0.0, true, 0.3), fmi3OK);
  fmi3FMUState state = nullptr;
  ASSERT_EQ(f.fmi3DeserializeFMUState(shorter.instance(), bytes.data(), bytes.size(), &state), fmi3OK);
  ASSERT_EQ(f.fmi3SetFMUState(shorter.instance(), state), fmi3OK);
  EXPECT_EQ(shorter.step(0.2, 0.04), fmi3OK);
  EXPECT_EQ(shorter.step(0.24, 0.04), fmi3OK);
  EXPECT_EQ(shorter.step(0.28, 0.04), fmi3Error);
  EXPECT_NE(shorter.log().last().find("past the stop time 0.2999"), std::string::npos) << shorter.log().last();
}

// A state holds the instance's mode: set into an instance (a fresh one, or
// one in step mode at another time), the instance is where the state was
// taken, in every mode.
TEST_F(FmuState, AStateCarriesItsMode) {
  const Fmu& f = fmu();
  static bool flags[3];
  static double last;
  struct Case {
    const char* mode;
    std::function<bool(Camera&)> reach;
    std::function<fmi3Status(Camera&)> allowed;  // succeeds in that mode
    std::function<fmi3Status(Camera&)> refused;  // fails there
    const char* phrase;
  };
  const auto step_from = [&f](double t) {
    return [&f, t](Camera& c) { return f.fmi3DoStep(c.instance(), t, 0.04, true, flags, flags + 1, flags + 2, &last); };
  };
  const Case cases[] = {
      {"instantiated", [](Camera&) { return true; },
       [&f](Camera& c) { return f.fmi3EnterInitializationMode(c.instance(), false, 0.0, 0.0, false, 0.0); },
       step_from(0.0), "not allowed in the instantiated state"},
      {"initialization mode",
       [&f](Camera& c) { return f.fmi3EnterInitializationMode(c.instance(), false, 0.0, 1.0, true, 1.1) == fmi3OK; },
       [&f](Camera& c) { return f.fmi3ExitInitializationMode(c.instance()); }, step_from(1.0),
       "not allowed in initialization mode"},
      {"step mode",
       [&f](Camera& c) {
         return f.fmi3EnterInitializationMode(c.instance(), false, 0.0, 1.0, true, 1.1) == fmi3OK &&
                f.fmi3ExitInitializationMode(c.instance()) == fmi3OK && c.step(1.0, 0.04) == fmi3OK;
       },
       step_from(1.04), [&f](Camera& c) { return f.fmi3ExitInitializationMode(c.instance()); },
       "not allowed in step mode"},
      {"terminated",
       [&f](Camera& c) { return c.start(1.0) && c.step(1.0, 0.04) == fmi3OK && f.fmi3Terminate(c.instance()) == fmi3OK; },
       [&f](Camera& c) { return f.fmi3Reset(c.instance()); }, step_from(1.04), "not allowed in the terminated state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Camera source("source");
    ASSERT_TRUE(c.reach(source));
    fmi3FMUState taken = nullptr;
    ASSERT_EQ(f.fmi3GetFMUState(source.instance(), &taken), fmi3OK);
    const std::vector<fmi3Byte> bytes = serialized(source, taken);
    for (const bool fresh : {true, false}) {
      SCOPED_TRACE(fresh ? "into a fresh instance" : "into an instance in step mode at 5 s");
      Camera target("target");
      if (!fresh) {
        ASSERT_EQ(f.fmi3EnterInitializationMode(target.instance(), false, 0.0, 5.0, false, 0.0), fmi3OK);
        ASSERT_EQ(f.fmi3ExitInitializationMode(target.instance()), fmi3OK);
      }
      fmi3FMUState state = nullptr;
      ASSERT_EQ(f.fmi3DeserializeFMUState(target.instance(), bytes.data(), bytes.size(), &state), fmi3OK);
      ASSERT_EQ(f.fmi3SetFMUState(target.instance(), state), fmi3OK);
      EXPECT_EQ(c.refused(target), fmi3Error);
      ASSERT_EQ(target.log().count(), 1u);
      EXPECT_NE(target.log().last().find(c.phrase), std::string::npos) << target.log().last();
      EXPECT_EQ(c.allowed(target), fmi3OK) << target.log().last();
      // Rolled back within the instance, the same again.
      ASSERT_EQ(f.fmi3SetFMUState(target.instance(), state), fmi3OK);
      EXPECT_EQ(c.refused(target), fmi3Error);
      EXPECT_EQ(c.allowed(target), fmi3OK) << target.log().last();
    }
  }
}

}  // namespace
}  // namespace fmu_test
