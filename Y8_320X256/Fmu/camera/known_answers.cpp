// The camera's known-answer frames, their generator and their digest.
#include "known_answers.hpp"

#include <cstring>

namespace zentor_fmu {

const KnownAnswerFrame kKnownAnswerFrames[kKnownAnswerFrameCount] = {
    // -0.0 (a max instruction makes it +0.0), subnormals (flushed to zero
    // by FTZ or DAZ), NaN, infinities and arbitrary bits.
    {"special values among arbitrary bits", 0x00000000, 0xFFFFFFFF, 0x5A454E01, 64, 100, 100,
     0x98D9AE37A79C6CFC},
    // Voltages from 0 to 3.4 V, evenly spread over their bit patterns: the
    // division by the full-scale voltage gives other AD codes as a
    // multiplication by its reciprocal; other brightness and contrast
    // percentages.
    {"divisions by the full-scale voltage, brightness 33, contrast 77", 0x00000000, 0x4059999A, 0x5A454E02, 0, 33,
     77, 0xDEA4CD4DE4577DF2},
    // A band of 0.86 mV whose grey window puts most products code * k next to
    // a grey-level boundary of code * k + c: fused into one multiply-add, or
    // summed in double, most pixels come out one level off.
    {"products on either side of grey-level boundaries", 0x3A6199A6, 945, 0xC0FFF061, 0, 100, 100,
     0xA475D5F6812B3FDB},
};

namespace {

// splitmix64: the same sequence on every platform.
uint64_t next_bits(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr size_t kSpecialCount = sizeof kSpecialSamples / sizeof kSpecialSamples[0];

uint64_t fnv1a(uint64_t h, uint64_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) h = (h ^ ((value >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  return h;
}

}  // namespace

void fill_known_answer_frame(const KnownAnswerFrame& frame, ModelValues& values) {
  uint64_t state = frame.seed;
  for (size_t i = 0; i < kFrameElements; ++i) {
    const uint64_t draw = next_bits(state) >> 32;
    uint32_t bits = frame.low_bits + static_cast<uint32_t>((draw * (uint64_t{frame.span} + 1)) >> 32);
    if (frame.special_every > 0 && i % frame.special_every == 0) {
      bits = kSpecialSamples[(i / frame.special_every) % kSpecialCount];
    }
    std::memcpy(&values.voltage[i], &bits, sizeof bits);
  }
  values.brightness = frame.brightness;
  values.contrast = frame.contrast;
}

uint64_t step_digest(const ModelValues& values) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (float s : values.scaled) {
    uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    h = fnv1a(h, bits, 4);
  }
  for (uint16_t code : values.ad) h = fnv1a(h, code, 2);
  for (uint8_t g : values.grey) h = fnv1a(h, g, 1);
  return h;
}

}  // namespace zentor_fmu
