// The camera's frame step (frame_step.hpp) with each of its options against
// the portable level's plain step, bit for bit, on every level this build
// and processor provide: with and without a next frame to fetch ahead, with
// the scaled buffer and without it, over whole frames and lengths that end
// inside a piece; and the null table, which runs the dispatch's level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/kernels.hpp"
#include "frame_step.hpp"

namespace {

using palvex::Level;
using palvex::Kernels;

constexpr int32_t kFrame = 256 * 320;

// Voltages of every kind the step meets: a lit gradient with noise, and
// below zero, above the limit, zeros of both signs, NaN, infinities and
// subnormals sprinkled over it.
std::vector<float> volts(int32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0F, 0.002F);
  std::vector<float> v(static_cast<std::size_t>(n));
  const float specials[] = {-1.0F, 4.0F, 0.0F, -0.0F, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(), 3.3F, 1e-30F};
  for (int32_t i = 0; i < n; ++i) {
    v[static_cast<std::size_t>(i)] = 1.2F + 1.5F * static_cast<float>(i % 256) / 256.0F + noise(random);
    if (random() % 97 == 0) v[static_cast<std::size_t>(i)] = specials[random() % std::size(specials)];
  }
  return v;
}

const unsigned char* bytes(const std::vector<float>& v) { return reinterpret_cast<const unsigned char*>(v.data()); }

std::vector<uint32_t> bits(const std::vector<float>& v) {
  std::vector<uint32_t> out(v.size());
  std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
  return out;
}

TEST(FrameStepOptions, EveryLevelGivesThePortableStep) {
  int tables = 0;
  for (Level level : palvex::kEveryLevel) {
    const Kernels* k = palvex::kernels_for(level);
    if (k == nullptr) continue;
    ++tables;
    SCOPED_TRACE(palvex::level_name(level));
    // Whole frames (whole pieces), a length ending inside a piece, and one sample.
    for (int32_t n : {kFrame, 3 * zentor::kPieceSamples + 77, 1}) {
      SCOPED_TRACE(n);
      const std::vector<float> input = volts(n, static_cast<uint32_t>(n));
      const std::vector<float> next = volts(n, static_cast<uint32_t>(n) + 1);
      for (int32_t brightness : {100, 37}) {
        std::vector<float> scaled(static_cast<std::size_t>(n));
        std::vector<uint16_t> ad(static_cast<std::size_t>(n));
        std::vector<uint8_t> grey(static_cast<std::size_t>(n));
        zentor::frame_step(&palvex::kKernelsScalar, bytes(input), nullptr, scaled.data(), ad.data(), grey.data(), n,
                           brightness, 60);

        for (const unsigned char* ahead : {bytes(next), static_cast<const unsigned char*>(nullptr)}) {
          std::vector<float> c(static_cast<std::size_t>(n), -7.0F);
          std::vector<uint16_t> a(static_cast<std::size_t>(n), 7);
          std::vector<uint8_t> g(static_cast<std::size_t>(n), 7);
          zentor::frame_step(k, bytes(input), ahead, c.data(), a.data(), g.data(), n, brightness, 60);
          EXPECT_EQ(bits(c), bits(scaled));
          EXPECT_EQ(a, ad);
          EXPECT_EQ(g, grey);

          std::vector<uint16_t> a2(static_cast<std::size_t>(n), 7);
          std::vector<uint8_t> g2(static_cast<std::size_t>(n), 7);
          zentor::frame_step(k, bytes(input), ahead, nullptr, a2.data(), g2.data(), n, brightness, 60);
          EXPECT_EQ(a2, ad);
          EXPECT_EQ(g2, grey);
        }
      }
    }
  }
  EXPECT_GE(tables, 1);
}

// The null table runs the dispatch's level: its bits, whatever is fetched
// ahead (here bytes of the frame itself), with the defaults of a frame and
// the model's percentages.
TEST(FrameStepOptions, TheNullTableIsTheDispatchsLevel) {
  const std::vector<float> input = volts(kFrame, 5);
  std::vector<uint16_t> ad(kFrame), ad_null(kFrame);
  std::vector<uint8_t> grey(kFrame), grey_null(kFrame);
  std::vector<float> scaled(kFrame), scaled_null(kFrame);
  zentor::frame_step(palvex::active_kernels(), bytes(input), nullptr, scaled.data(), ad.data(), grey.data(), kFrame,
                     100, 100);
  zentor::frame_step(nullptr, bytes(input), bytes(input) + 4096, scaled_null.data(), ad_null.data(),
                     grey_null.data());
  EXPECT_EQ(bits(scaled_null), bits(scaled));
  EXPECT_EQ(ad_null, ad);
  EXPECT_EQ(grey_null, grey);
}

}  // namespace
