// The FMU's known answers: the stored digests are those of the portable
// scalar paths (known_answer_search checks them, and the faults each frame
// exposes, against a plain step of its own), and the FMU logs the processor
// path it runs on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/kernels.hpp"
#include "core/palvex_core.hpp"
#include "fmu_importer.hpp"
#include "known_answers.hpp"

namespace fmu_test {
namespace {

using zentor_fmu::kKnownAnswerFrames;
using zentor_fmu::KnownAnswerFrame;
using zentor_fmu::ModelValues;

struct Stepped {
  std::unique_ptr<ModelValues> values = std::make_unique<ModelValues>();
};

// The frame through the portable scalar paths, outside the FMU.
Stepped plain_step(const KnownAnswerFrame& frame) {
  Stepped s;
  ModelValues& v = *s.values;
  zentor_fmu::fill_known_answer_frame(frame, v);
  const int32_t n = static_cast<int32_t>(zentor_fmu::kFrameElements);
  palvex::limit_scale_code_scalar(reinterpret_cast<const unsigned char*>(v.voltage), v.scaled, v.ad, n);
  palvex::map16_to_grey8_scalar(v.grey, v.ad, n, v.brightness, v.contrast);
  return s;
}

TEST(FmuKnownAnswers, StoredDigestsAreThoseOfThePlainScalarStep) {
  for (const KnownAnswerFrame& frame : kKnownAnswerFrames) {
    const Stepped s = plain_step(frame);
    EXPECT_EQ(zentor_fmu::step_digest(*s.values), frame.digest)
        << frame.name << ": 0x" << std::hex << zentor_fmu::step_digest(*s.values);
  }
}

// With logging on, each instantiation names the processor level it runs.
TEST(FmuKnownAnswers, InstantiationLogsTheProcessorLevel) {
  Camera camera;
  ASSERT_NE(camera.instance(), nullptr);
  ASSERT_EQ(camera.log().notes.size(), 1u);
  EXPECT_EQ(camera.log().count(), 0u) << "no error";
  const std::string note = camera.log().notes.front().message;
  EXPECT_NE(note.find(std::string("processor level ") + palvex::active_level_name()), std::string::npos) << note;
}

}  // namespace
}  // namespace fmu_test
