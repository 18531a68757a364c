// The frame table's rounding frames really are hostile to contraction: on
// each, many grey bytes would come out another level if code * k + c were
// one fused multiply-add (std::fmaf, a single rounding) instead of a product
// and a sum rounded apart. The FMU builds of the source matrix are compared
// on these frames, so a build that fuses them shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/palvex_core.hpp"
#include "frame_step.hpp"
#include "frame_table.hpp"

namespace fmu_test {
namespace {

constexpr size_t kSamples = zentor::kFrameSamples;

// The grey window of a frame's AD codes, found by sorting: the lowest code
// with at least sigma codes at or below it and the highest with at least
// sigma at or above it.
struct Window {
  int32_t lo, hi;
};
Window window_by_sorting(std::vector<uint16_t> codes) {
  std::sort(codes.begin(), codes.end());
  const size_t sigma = static_cast<size_t>(codes.size() * 0.05);
  return {codes[sigma - 1], codes[codes.size() - sigma]};
}

uint8_t clipped(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

TEST(FmuRoundingFrames, EachHasManyPixelsAFusedMultiplyAddWouldChange) {
  for (const RoundingFrame& r : kRoundingFrames) {
    SCOPED_TRACE(rounding_frame_name(r));
    Bits64 band(r.seed);
    std::vector<float> volts(kSamples);
    for (float& v : volts) v = band.uniform(r.low, r.low + r.width);
    std::vector<float> scaled(kSamples);
    std::vector<uint16_t> ad(kSamples);
    std::vector<uint8_t> grey(kSamples);
    zentor::frame_step(nullptr, reinterpret_cast<const unsigned char*>(volts.data()), nullptr, scaled.data(), ad.data(),
                       grey.data(), zentor::kFrameSamples, r.brightness, r.contrast);

    const Window w = window_by_sorting(ad);
    EXPECT_LT(w.hi - w.lo, 1000) << "a narrow window: each code carries many pixels";
    const palvex::GreyMap m = palvex::grey_map_params(w.lo, w.hi, r.brightness, r.contrast);
    size_t rounded_apart_differs = 0, fused_differs = 0;
    for (size_t i = 0; i < kSamples; ++i) {
      const float product = static_cast<float>(ad[i]) * m.k;
      const uint8_t apart = clipped(static_cast<int32_t>(product + m.c));
      const uint8_t fused = clipped(static_cast<int32_t>(std::fmaf(static_cast<float>(ad[i]), m.k, m.c)));
      rounded_apart_differs += apart != grey[i];
      fused_differs += fused != grey[i];
    }
    EXPECT_EQ(rounded_apart_differs, 0u) << "the frame step rounds the product and the sum apart";
    EXPECT_GE(fused_differs, 200u);
  }
}

}  // namespace
}  // namespace fmu_test
