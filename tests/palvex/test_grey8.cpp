// 16-bit codes to 8-bit grey through libPalvex's exported routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Palvex.h"
#include "core/palvex_core.hpp"

namespace {

// Prefills the output with 0xAA so any byte the routine does not write shows up. Takes the codes
// by value and passes their count as int32_t.
std::vector<uint8_t> grey(std::vector<uint16_t> codes, int32_t brightness = 100, int32_t contrast = 100) {
  std::vector<uint8_t> out(codes.size(), 0xAA);
  Map16BitToGrey8(out.data(), codes.data(), static_cast<int32_t>(codes.size()), brightness, contrast);
  return out;
}

// A count of zero or below, INT32_MIN included, or a null input or output pointer must return
// before writing anything. Every byte therefore keeps its 0x5A.
TEST(Map16BitToGrey8, GuardLeavesOutputUnchanged) {
  std::vector<uint16_t> in(40, 1000);
  std::vector<uint8_t> out(40, 0x5A);
  for (int32_t n : {0, -5, INT32_MIN}) Map16BitToGrey8(out.data(), in.data(), n, 100, 100);
  Map16BitToGrey8(out.data(), nullptr, 40, 100, 100);
  Map16BitToGrey8(nullptr, in.data(), 40, 100, 100);
  for (uint8_t b : out) EXPECT_EQ(b, 0x5A);
}

// With 19 samples the clip count 19 / 20 is 0. For example, code 40000 gives 40000 >> 8 = 156.
TEST(Map16BitToGrey8, FewerThanTwentySamplesGiveTheHighByte) {
  // Clip count 0: the window is the whole code range and each byte is code / 256.
  const std::vector<uint16_t> codes{0, 255, 256, 511, 512, 32767, 32768, 65279, 65280, 65535,
                                    1, 2, 3, 4, 5, 6, 7, 8, 40000};
  // One more code would make the clip count 1 and the window data-dependent.
  ASSERT_EQ(codes.size(), 19u);
  const auto out = grey(codes);
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(out[i], codes[i] >> 8) << "code " << codes[i];
}

// INT32_MAX / 20 = 107374182 shows the count is taken without overflow.
TEST(Map16BitToGrey8, ClipCountIsFivePercentRoundedDown) {
  struct Case {
    int32_t n;
    int32_t clip;
  } cases[] = {{1, 0}, {19, 0}, {20, 1}, {39, 1}, {40, 2}, {59, 2}, {60, 3}, {81920, 4096},
               {2147483647, 107374182}};
  for (const Case& c : cases) EXPECT_EQ(palvex::grey_clip_count(c.n), c.clip) << c.n;

  // Observable: 20 samples (clip count 1) take the window from the extreme
  // samples; 19 samples (clip count 0) take the whole code range.
  std::vector<uint16_t> codes(20, 30000);
  // With a clip count of 1, the window ends are the smallest code (29999) and the largest (30001).
  codes[0] = 29999;
  codes[1] = 30001;
  auto out20 = grey(codes);
  // The mapping behaves as 256 x (code - lo + 0.5) / w. Code 30000 gives 256 x 1.5 / 3 = 128, and
  // code 30001 gives 256 x 2.5 / 3 = 213.3, which truncates to 213.
  EXPECT_EQ(out20[0], 0 + 42);  // window 29999..30001, w = 3: code 29999 -> 256 * 0.5 / 3
  EXPECT_EQ(out20[2], 128);
  EXPECT_EQ(out20[1], 213);
  // Dropping one 30000 leaves 19 samples, so the clip count is 0 and the byte is 29999 >> 8 = 117.
  codes.pop_back();
  auto out19 = grey(codes);
  EXPECT_EQ(out19[0], 29999 >> 8);
}

struct WindowCase {
  const char* what;
  std::vector<uint16_t> codes;
  std::vector<uint8_t> expected;  // for the first codes listed
};

std::vector<uint16_t> repeat(uint16_t code, size_t n) { return std::vector<uint16_t>(n, code); }

TEST(Map16BitToGrey8, WindowSearchesAtFullBrightnessAndContrast) {
  std::vector<WindowCase> cases;
  // One repeated code gives a window of width 1, and 256 x 0.5 / 1 = 128 whatever the code.
  for (uint16_t code : {0, 1, 1234, 65535}) cases.push_back({"one code", repeat(code, 25), {128, 128}});
  {
    // Ten codes of 501 and ten of 500 give the window 500..501 with w = 2. Code 500 maps to 256 x
    // 0.5 / 2 = 64 and code 501 to 256 x 1.5 / 2 = 192.
    auto c = repeat(500, 20);
    for (int i = 0; i < 10; ++i) c[i] = 501;
    // Two neighbouring codes: lower 64, upper 192.
    cases.push_back({"two neighbouring codes", c, {192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 64}});
  }
  {
    // Window 1000..1127 (w = 128): K = 2, C = -1999.
    auto c = repeat(1050, 20);
    c[0] = 1000;
    c[1] = 1127;
    // 1000 maps to 256 x 0.5 / 128 = 1, 1127 to 256 x 127.5 / 128 = 255, and 1050 to 256 x 50.5 /
    // 128 = 101.
    cases.push_back({"window of 128 codes", c, {1, 255, 101}});
  }
  {
    auto c = repeat(7000, 40);
    // 40 samples give a clip count of 2, so both window ends are 7000. The outlier lies outside
    // the window and saturates, to 255 above or 0 below.
    c[17] = 9000;  // a lone outlier above: clip count 2 passes over it
    std::vector<uint8_t> e(40, 128);
    e[17] = 255;
    cases.push_back({"lone outlier above", c, e});
    c[17] = 10;
    e[17] = 0;
    cases.push_back({"lone outlier below", c, e});
  }
  for (const WindowCase& c : cases) {
    const auto out = grey(c.codes);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << c.what << " at " << i;
  }
}

// Settings outside 0..100 give the same bytes as the nearest limit: -20 acts as 0, and 250 as 100.
// Contrast scales the centred value, for example 128 x 33 / 100 truncates to 42.
TEST(Map16BitToGrey8, BrightnessAndContrastLimits) {
  struct Case {
    int32_t brightness, contrast;
    uint16_t code;
    uint8_t expected;
  } cases[] = {
      {0, 100, 4000, 128},  {0, 50, 4000, 64},    {0, 33, 4000, 42},   {0, 0, 4000, 0},
      {-20, 100, 4000, 128}, {-20, -7, 4000, 0},  {250, 100, 4000, 128}, {250, 250, 4000, 128},
      {100, 0, 4000, 255},  {100, 0, 0, 0},       {100, -3, 1, 255},   {0, 250, 65535, 128},
  };
  for (const Case& c : cases) {
    // Thirty equal codes give a width-1 window, so the byte depends only on the settings. Any
    // index would do.
    const auto out = grey(repeat(c.code, 30), c.brightness, c.contrast);
    EXPECT_EQ(out[5], c.expected) << "brightness " << c.brightness << " contrast " << c.contrast << " code "
                                  << c.code;
  }
}

TEST(Map16BitToGrey8, OnlyTheFirstNDataLenSamplesCountAndAreWritten) {
  std::vector<uint16_t> in(60, 100);
  // If these samples were read, the window's high end would jump to 60000 and the first 40 bytes
  // would no longer be 128.
  for (int i = 40; i < 60; ++i) in[i] = 60000;  // beyond nDataLen: must not widen the window
  std::vector<uint8_t> out(60, 0xAA);
  Map16BitToGrey8(out.data(), in.data(), 40, 100, 100);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], 128);
  for (int i = 40; i < 60; ++i) EXPECT_EQ(out[i], 0xAA);
}

TEST(Map16BitToGrey8, WindowEndsAreTheClipCountOrderStatistics) {
  // Independent window: sort the codes; the low end is the clip-count-th
  // smallest, the high end the clip-count-th largest.
  std::mt19937 rng(99);
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 5000);
    std::vector<uint16_t> codes(n);
    const uint32_t spread = 1u + rng() % 65536u, base = rng() % 65536u;
    for (auto& c : codes) c = static_cast<uint16_t>((base + rng() % spread) & 0xFFFF);
    std::vector<uint16_t> sorted = codes;
    std::sort(sorted.begin(), sorted.end());
    const int32_t clip = n / 20;
    // With a clip count c, sorted[c - 1] is the c-th smallest code and sorted[n - c] is the c-th
    // largest.
    const int32_t lo = clip == 0 ? 0 : sorted[clip - 1];
    const int32_t hi = clip == 0 ? 65535 : sorted[n - clip];
    // The range -20..119 reaches past both ends of 0..100.
    const int32_t brightness = static_cast<int32_t>(rng() % 140) - 20;
    const int32_t contrast = static_cast<int32_t>(rng() % 140) - 20;
    // Compares the routine against the library's own per-code mapper, applied to a window found by
    // sorting.
    const palvex::GreyMap m = palvex::grey_map_params(lo, hi, brightness, contrast);
    const auto out = grey(codes, brightness, contrast);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], palvex::grey_byte(codes[i], m)) << "trial " << trial;
  }
}

TEST(Map16BitToGrey8, MapIsMonotonicAndSaturatesOutsideTheWindow) {
  std::vector<uint16_t> codes(65536);
  for (int i = 0; i < 65536; ++i) codes[i] = static_cast<uint16_t>(i);
  // lo = sorted[3275] = 3275 and hi = sorted[65536 - 3276] = 62260, so w = 62260 - 3275 + 1 =
  // 58986.
  const auto out = grey(codes);  // clip count 3276: window 3275..62260
  for (int i = 1; i < 65536; ++i) ASSERT_LE(out[i - 1], out[i]) << i;
  // Codes below the window saturate to 0 and codes above it to 255.
  EXPECT_EQ(out[3274], 0);
  EXPECT_EQ(out[62261], 255);
  EXPECT_EQ(out[3275], 0);  // 256 * 0.5 / 58986 rounds down
  EXPECT_EQ(out[62260], 255);
}

}  // namespace
