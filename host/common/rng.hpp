// Small deterministic generator (splitmix64): the same sequence for a seed on
// every platform. The scenes draw their noise from it and the bus traffic
// its records.
#pragma once

#include <cstdint>

namespace simhost {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1): the top 24 bits of a draw.
  float uniform() { return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f); }

  // Triangular in (-1, 1), standard deviation 1/sqrt(6): cheap sensor noise.
  float triangular() {
    const std::uint64_t bits = next();
    const float a = static_cast<float>(bits >> 40) * (1.0f / 16777216.0f);
    const float b = static_cast<float>(bits & 0xFFFFFFu) * (1.0f / 16777216.0f);
    return a - b;
  }

 private:
  std::uint64_t state_;
};

}  // namespace simhost
