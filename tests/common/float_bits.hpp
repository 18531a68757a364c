// A float and its IEEE 754 bit pattern, both ways (for tests that compare
// results bit for bit, NaN payloads and the sign of zero included).
#pragma once

#include <cstdint>
#include <cstring>

namespace testing_bits {

inline float from_bits(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline uint32_t to_bits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

}  // namespace testing_bits
