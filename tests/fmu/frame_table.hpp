// The frames every platform's binary is driven through: special values
// (NaN of both kinds, infinities, signed zeros, subnormals, limits),
// arbitrary bit patterns, ordinary scenes and other brightness and contrast
// settings. Made from integers alone (a 64-bit generator, float bits, and
// float arithmetic whose every step is exact or rounded to nearest under
// -ffp-contract=off), so that every platform makes the same bytes; each
// frame's hash lets a comparison check that.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fmu_test {

struct TableFrame {
  std::string name;
  std::vector<float> volts;  // 81,920 samples
  int32_t brightness = 100;
  int32_t contrast = 100;
};

// splitmix64: the same sequence on every platform.
class Bits64 {
 public:
  explicit Bits64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t u32() { return static_cast<uint32_t>(next() >> 32); }
  // lo + (hi - lo) * k / 2^24 for a random 24-bit k, in float.
  float uniform(float lo, float hi) {
    const float unit = static_cast<float>(u32() >> 8) * (1.0f / 16777216.0f);
    const float span = hi - lo;
    const float scaled = span * unit;
    return lo + scaled;
  }

 private:
  uint64_t state_;
};

inline float float_of(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// FNV-1a over the frame's bytes.
inline uint64_t hash_of(const std::vector<float>& volts) {
  uint64_t h = 0xcbf29ce484222325ull;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(volts.data());
  for (size_t i = 0; i < volts.size() * sizeof(float); ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// A frame of voltages drawn uniformly from [low, low + width] (a band of a
// few hundred AD codes) by a generator seeded with `seed`.
struct RoundingFrame {
  float low, width;
  uint64_t seed;
  int32_t brightness, contrast;
};
inline constexpr RoundingFrame kRoundingFrames[] = {
    {0.00116699992f, 0.00000199999999f, 0xB0DA0AE6ull, 100, 100},
    {0.000572999998f, 0.0000160000000f, 0xB0DA0A4Dull, 100, 100},
    {0.00158100005f, 0.00000999999975f, 0xB0DA015Bull, 46, 100},
    {0.000663999992f, 0.00000999999975f, 0xB0DA07FDull, 7, 100},
    {0.000644000014f, 0.0000170000003f, 0xB0DA02C9ull, 67, 99},
};

inline std::string rounding_frame_name(const RoundingFrame& r) {
  return "products at rounding boundaries, seed " + std::to_string(r.seed) + ", brightness " +
         std::to_string(r.brightness) + ", contrast " + std::to_string(r.contrast);
}

inline std::vector<TableFrame> frame_table(size_t samples) {
  std::vector<TableFrame> table;
  auto add = [&](const std::string& name, auto fill, int32_t brightness = 100, int32_t contrast = 100) {
    TableFrame f{name, std::vector<float>(samples), brightness, contrast};
    for (size_t i = 0; i < samples; ++i) f.volts[i] = fill(i);
    table.push_back(f);
  };
  const uint32_t kSpecial[] = {
      0x00000000, 0x80000000, 0xbf800000,  // 0, -0, -1
      0x7f800000, 0xff800000,              // +inf, -inf
      0x7fc00000, 0xffc00000, 0x7fc12345,  // quiet NaNs, one with a payload
      0x7f800001, 0xff800001, 0x7fbfffff,  // signalling NaNs
      0x00000001, 0x80000001, 0x007fffff,  // subnormals
      0x00800000, 0x80800000,              // smallest normals
      0x40533333, 0x40533334, 0x40533332,  // 3.3f and its neighbours
      0x40a00000, 0x7f7fffff,              // 5 V, FLT_MAX
      0x3a83126f, 0x3f800000, 0x40000000,  // 1 mV, 1 V, 2 V
  };
  const size_t kSpecials = sizeof kSpecial / sizeof kSpecial[0];
  add("0 V everywhere", [](size_t) { return 0.0f; });
  add("special values", [&](size_t i) { return float_of(kSpecial[i % kSpecials]); });
  add("two levels, 0 and 3.3 V", [](size_t i) { return i % 2 ? 3.3f : 0.0f; });
  Bits64 rng(0x5A454E544F52ull);
  add("arbitrary bit patterns", [&](size_t) { return float_of(rng.u32()); });
  add("subnormal voltages of either sign", [&](size_t i) {
    const uint32_t bits = rng.u32();
    return i % 4 == 3 ? float_of(bits & 0x80ffffffu) : float_of(bits & 0x807fffffu);
  });
  add("uniform -0.5 to 4 V", [&](size_t) { return rng.uniform(-0.5f, 4.0f); });
  add("narrow, 0.999 to 1.001 V", [&](size_t) { return rng.uniform(0.999f, 1.001f); });
  auto scene = [&](size_t i) {
    const float x = static_cast<float>(i % 320), y = static_cast<float>(i / 320);
    const float ramp = 0.0005f + x * 0.000004f + y * 0.000002f;
    const float noise = rng.uniform(-0.00002f, 0.00002f);
    if (i % 997 == 0) return float_of(i % 2 ? 0x7fc00000u : 0xff800000u);
    return ramp + noise;
  };
  add("natural scene with NaN and -inf samples", scene);
  add("half NaN", [&](size_t i) { return i % 2 ? float_of(0x7fc00000u | (rng.u32() & 0x3fffffu)) : rng.uniform(0.0f, 3.3f); });
  add("natural scene, brightness 37, contrast 81", scene, 37, 81);
  add("natural scene, brightness 0, contrast 50", scene, 0, 50);
  add("uniform, brightness 100, contrast 0", [&](size_t) { return rng.uniform(0.0f, 3.3f); }, 100, 0);
  // Grey windows that put products code * k next to a rounding boundary of
  // code * k + c: a multiply-add fused into one rounding gives another grey
  // level for many of their pixels (test_fmu_rounding_frames.cpp counts
  // them). A random frame rarely has such a window; these were found by a
  // search over narrow voltage bands and settings, each band filled from its
  // own generator.
  for (const RoundingFrame& r : kRoundingFrames) {
    Bits64 band(r.seed);
    add(rounding_frame_name(r), [&](size_t) { return band.uniform(r.low, r.low + r.width); }, r.brightness,
        r.contrast);
  }
  return table;
}

}  // namespace fmu_test
