// The FMU's known answers: the stored digests are those of the plain scalar
// frame step, each frame exposes the fault it is there for, and the FMU logs
// the processor path it runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/kernels.hpp"
#include "core/palvex_core.hpp"
#include "fmu_importer.hpp"
#include "known_answers.hpp"

namespace fmu_test {
namespace {

using zentor_fmu::kKnownAnswerFrames;
using zentor_fmu::KnownAnswerFrame;
using zentor_fmu::ModelValues;

constexpr float kFullScale = 3.33f;

struct Stepped {
  std::unique_ptr<ModelValues> values = std::make_unique<ModelValues>();
};

// The frame through the portable scalar paths, outside the FMU.
Stepped plain_step(const KnownAnswerFrame& frame) {
  Stepped s;
  ModelValues& v = *s.values;
  zentor_fmu::fill_known_answer_frame(frame, v);
  const int32_t n = static_cast<int32_t>(zentor_fmu::kFrameElements);
  palvex::scale_map_scalar(reinterpret_cast<const unsigned char*>(v.voltage), v.scaled, v.ad, n);
  palvex::map16_to_grey8_scalar(v.grey, v.ad, n, v.brightness, v.contrast);
  return s;
}

const KnownAnswerFrame& frame_named(const char* start) {
  for (const KnownAnswerFrame& f : kKnownAnswerFrames) {
    if (std::strncmp(f.name, start, std::strlen(start)) == 0) return f;
  }
  ADD_FAILURE() << "no known-answer frame " << start;
  return kKnownAnswerFrames[0];
}

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(FmuKnownAnswers, StoredDigestsAreThoseOfThePlainScalarStep) {
  for (const KnownAnswerFrame& frame : kKnownAnswerFrames) {
    const Stepped s = plain_step(frame);
    EXPECT_EQ(zentor_fmu::step_digest(*s.values), frame.digest)
        << frame.name << ": 0x" << std::hex << zentor_fmu::step_digest(*s.values);
  }
}

// -0.0 stays -0.0 (a max instruction gives +0.0) and subnormal voltages give
// non-zero scaled values (flushing them to zero gives 0.0).
TEST(FmuKnownAnswers, SpecialFrameExposesMaxForTheLimitAndFlushing) {
  const KnownAnswerFrame& frame = frame_named("special values");
  const Stepped s = plain_step(frame);
  const ModelValues& v = *s.values;
  size_t negative_zeros = 0, subnormal_results = 0;
  for (size_t i = 0; i < zentor_fmu::kFrameElements; ++i) {
    negative_zeros += bits_of(v.scaled[i]) == 0x80000000u;
    subnormal_results += std::fpclassify(v.voltage[i]) == FP_SUBNORMAL && v.scaled[i] != 0.0f;
  }
  EXPECT_GE(negative_zeros, 50u);
  EXPECT_GE(subnormal_results, 100u);
}

// The AD code divides by the full-scale voltage; multiplying by its
// reciprocal, or by 16383 / 3.33, gives other codes for many samples.
TEST(FmuKnownAnswers, DivisionFrameExposesAReciprocal) {
  const KnownAnswerFrame& frame = frame_named("divisions by the full-scale voltage");
  const Stepped s = plain_step(frame);
  const ModelValues& v = *s.values;
  const float reciprocal = 1.0f / kFullScale, combined = 16383.0f / kFullScale;
  size_t by_reciprocal = 0, by_combined = 0;
  for (size_t i = 0; i < zentor_fmu::kFrameElements; ++i) {
    const float x = v.scaled[i];
    if (std::isnan(x)) continue;
    by_reciprocal += static_cast<uint16_t>(static_cast<int32_t>((x * reciprocal) * 16383.0f)) != v.ad[i];
    by_combined += static_cast<uint16_t>(static_cast<int32_t>(x * combined)) != v.ad[i];
  }
  EXPECT_GE(by_reciprocal, 200u);
  EXPECT_GE(by_combined, 200u);
}

// Most grey bytes change when code * k + c is one fused multiply-add, or is
// summed in double.
TEST(FmuKnownAnswers, ProductFrameExposesContraction) {
  const KnownAnswerFrame& frame = frame_named("products on either side");
  const Stepped s = plain_step(frame);
  const ModelValues& v = *s.values;
  // The window by sorting: the sigma-th lowest and highest codes.
  std::vector<uint16_t> sorted(v.ad, v.ad + zentor_fmu::kFrameElements);
  std::sort(sorted.begin(), sorted.end());
  const size_t sigma = sorted.size() / 20;
  const palvex::GreyMap m =
      palvex::grey_map_params(sorted[sigma - 1], sorted[sorted.size() - sigma], frame.brightness, frame.contrast);
  auto clipped = [](float z) {
    const int32_t n = static_cast<int32_t>(z);
    return static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
  };
  size_t fused = 0, in_double = 0;
  for (size_t i = 0; i < zentor_fmu::kFrameElements; ++i) {
    const float x = static_cast<float>(v.ad[i]);
    fused += clipped(std::fmaf(x, m.k, m.c)) != v.grey[i];
    in_double += clipped(static_cast<float>(static_cast<double>(x) * m.k + m.c)) != v.grey[i];
  }
  EXPECT_GE(fused, 30000u);
  EXPECT_GE(in_double, 30000u);
}

// With logging on, each instantiation names the processor path it runs.
TEST(FmuKnownAnswers, InstantiationLogsTheKernelLevel) {
  Camera camera;
  ASSERT_NE(camera.instance(), nullptr);
  ASSERT_EQ(camera.log().notes.size(), 1u);
  EXPECT_EQ(camera.log().count(), 0u) << "no error";
  const std::string note = camera.log().notes.front().message;
  EXPECT_NE(note.find(std::string("kernel level ") + palvex::active_level_name()), std::string::npos) << note;
}

}  // namespace
}  // namespace fmu_test
