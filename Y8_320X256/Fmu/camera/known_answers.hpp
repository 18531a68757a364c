// The camera's known answers: a few frames, built into the FMU, whose results
// expose every rounding-sensitive operation of the step, with the digests of
// the results the model's arithmetic gives. A build of the sources whose
// compiler options change any of those operations (contraction into fused
// multiply-adds, a reciprocal in place of a division, max for the limit at
// zero, flushing subnormals) misses at least one digest.
//
// The frames are made from integers alone (a 64-bit generator and float bit
// patterns), so that every compiler and option set makes the same samples.
// The contraction frame was chosen by a search (tests/fmu/known_answer_search.cpp,
// which also checks every frame against a plain step of its own): each frame
// changes in 80 to 60,983 elements under the faults it is there for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model.hpp"

// The FMU's names stay inside its binary, whatever options an importer
// compiles the sources with; only the FMI functions are exported.
#pragma GCC visibility push(hidden)

namespace zentor_fmu {

struct KnownAnswerFrame {
  const char* name;
  // Each sample's bits are drawn uniformly from low_bits to low_bits + span
  // (a band of floats of one sign, in order), by a generator seeded with
  // `seed`; with special_every > 0, every special_every-th sample is the next
  // of the special values instead.
  uint32_t low_bits;
  uint32_t span;
  uint64_t seed;
  uint32_t special_every;
  int32_t brightness;
  int32_t contrast;
  // FNV-1a of the step's scaled, adCode and grey, in that order, each element
  // as its little-endian bytes.
  uint64_t digest;
};

inline constexpr size_t kKnownAnswerFrameCount = 3;
extern const KnownAnswerFrame kKnownAnswerFrames[kKnownAnswerFrameCount];

// The special values: zeros of either sign, subnormals and the smallest
// normals of either sign, NaNs of either sign (quiet and signalling),
// infinities, -1 V, and 3.3 V as a float and its upper neighbour.
inline constexpr uint32_t kSpecialSamples[] = {
    0x80000000, 0x00000000, 0x80000001, 0x00000001, 0x807fffff, 0x007fffff, 0x7fc00000, 0xffc00000,
    0x7f800001, 0xff800000, 0x7f800000, 0xbf800000, 0x40533333, 0x40533334, 0x00800000, 0x80800000,
};

// Writes the frame's samples into values.voltage and its settings into
// values.brightness and values.contrast.
void fill_known_answer_frame(const KnownAnswerFrame& frame, ModelValues& values);

// The digest of values.scaled, values.ad and values.grey.
uint64_t step_digest(const ModelValues& values);

}  // namespace zentor_fmu

#pragma GCC visibility pop
