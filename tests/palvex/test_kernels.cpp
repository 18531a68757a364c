// Every wide path of the conversion routines and of the frame step against
// the portable scalar path, bit for bit: AD mapping (both full-scale
// factors), grey mapping (random and adversarial inputs, lengths 1 to
// 200,000) and whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/window_search.hpp"
#include "core/kernels.hpp"
#include "float_bits.hpp"
#include "frame_step.hpp"
#include "wide_parts.hpp"

namespace {

using palvex::Level;
using palvex::Kernels;

// The wide paths this build and processor provide.
std::vector<const Kernels*> wide_kernels() {
  std::vector<const Kernels*> out;
  for (Level level : palvex::kEveryLevel)
    if (const Kernels* k = palvex::kernels_for(level); k != nullptr && level != Level::kScalar) out.push_back(k);
  return out;
}

// The tests that hold the wide paths against the portable one have nothing
// to compare on a processor (or build) without them: they report SKIPPED.
#define SKIP_WITHOUT_WIDE_PATHS()                                                   \
  if (wide_kernels().empty()) GTEST_SKIP() << "no wide path on this processor"

using testing_bits::from_bits;
using testing_bits::to_bits;

// Hand-worked values through each table's kernels, the portable one
// included: 1 V -> (1 / 3.3) x 16383 = 4964.5454 (0x459b245d) -> code 45278;
// 3.3 V and above -> 16383.0 -> 16383 / 3.33f x 16383 = 80601408 -> mod
// 65536 = 57664; below 0 -> 0; -0 stays -0 (code 0); the smallest subnormal
// gives a subnormal scaled value (2^-149 x 16383 / 3.3 = 4964.5 x 2^-149,
// rounded to 4965 x 2^-149) and code 0. The library's factor: 2 / 8 x 65536 = 16384; the model's:
// 2 / 8 x 16383 = 4095.75 -> 4095.
TEST(Kernels, EveryTableGivesTheHandWorkedValues) {
  for (Level level : palvex::kEveryLevel) {
    const Kernels* k = palvex::kernels_for(level);
    if (k == nullptr) continue;
    SCOPED_TRACE(palvex::level_name(level));
    EXPECT_EQ(k->level, level);
    // The portable path computes with plain IEEE arithmetic, the wide ones
    // with FTZ and DAZ (they handle subnormals from the integer bits).
    EXPECT_EQ(k->fp, level == Level::kScalar ? palvex::kFpExact : palvex::kFpFlush);

    struct Step {
      uint32_t in, scaled;
      uint16_t code;
    };
    const Step steps[] = {{0x3F800000u, 0x459b245du, 45278}, {0x40533333u, 0x467ffc00u, 57664},
                          {0x40A00000u, 0x467ffc00u, 57664}, {0xBF800000u, 0x00000000u, 0},
                          {0x80000000u, 0x80000000u, 0},     {0x00000001u, 0x00001365u, 0}};
    // Repeated over 70 samples: the wide paths' vectors and their tails.
    std::vector<uint32_t> in(70);
    for (size_t i = 0; i < in.size(); ++i) in[i] = steps[i % 6].in;
    std::vector<float> scaled(in.size());
    std::vector<uint16_t> ad(in.size());
    palvex::call_in_env(k, k->limit_scale_code, reinterpret_cast<const unsigned char*>(in.data()), scaled.data(), ad.data(),
                        static_cast<int32_t>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(to_bits(scaled[i]), steps[i % 6].scaled) << "sample " << i;
      ASSERT_EQ(ad[i], steps[i % 6].code) << "sample " << i;
    }

    const std::vector<float> volt(40, 2.0f);
    std::vector<uint16_t> lib(40), model(40);
    palvex::call_in_env(k, k->map_ad_library, lib.data(), volt.data(), 8.0f, 40);
    palvex::call_in_env(k, k->map_ad_model, model.data(), volt.data(), 8.0f, 40);
    EXPECT_EQ(lib, std::vector<uint16_t>(40, 16384));
    EXPECT_EQ(model, std::vector<uint16_t>(40, 4095));

    // Two codes, 0 and 57664, alternating: the window is [0, 57664] and they
    // map to 0 and 255 (brightness and contrast 100).
    std::vector<uint16_t> codes(zentor::kFrameSamples);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = i % 2 ? 57664 : 0;
    std::vector<uint8_t> grey(codes.size());
    palvex::call_in_env(k, k->grey8, grey.data(), codes.data(), static_cast<int32_t>(codes.size()), 100, 100);
    for (size_t i = 0; i < grey.size(); ++i) ASSERT_EQ(grey[i], i % 2 ? 255 : 0) << "code " << i;
  }
}

TEST(Kernels, TablesMatchTheProcessor) {
  for (Level level : palvex::kEveryLevel) {
    const Kernels* k = palvex::kernels_for(level);
    if (!palvex::level_supported(level)) {
      EXPECT_EQ(k, nullptr) << palvex::level_name(level);
      continue;
    }
    ASSERT_NE(k, nullptr) << palvex::level_name(level) << " is supported here but not built";
    EXPECT_EQ(k->level, level);
  }
  // The dispatcher uses the best path this processor runs.
  EXPECT_EQ(palvex::active_kernels(), palvex::kernels_for(palvex::best_level()));
}

// The library's tables and the tests' wide parts come from one list of ISA
// levels: every wide table this processor runs has its parts under test, at
// the same level, and no parts exist without a table.
TEST(Kernels, EveryWideTableHasItsPartsUnderTest) {
  SKIP_WITHOUT_WIDE_PATHS();
  const std::vector<const palvex_test::WideParts*> parts = palvex_test::wide_parts();
  for (const Kernels* k : wide_kernels()) {
    const bool tested = std::any_of(parts.begin(), parts.end(), [k](const auto* w) { return w->level == k->level; });
    EXPECT_TRUE(tested) << palvex::level_name(k->level) << " has no wide parts under test";
  }
  for (const palvex_test::WideParts* w : parts) EXPECT_NE(palvex::kernels_for(w->level), nullptr);
  EXPECT_EQ(parts.size(), wide_kernels().size());
}

// ---- Voltage to AD codes -----------------------------------------------------

std::vector<float> voltage_cases(std::mt19937& rng, size_t n) {
  const float specials[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 3.33f, 65535.0f, 65536.0f, 16383.0f,
                            2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f, 1e30f, -1e30f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), from_bits(0x7F800001u), from_bits(0xFFC12345u),
                            from_bits(1u), from_bits(0x807FFFFFu), std::numeric_limits<float>::min()};
  std::vector<float> v(n);
  std::uniform_real_distribution<float> volts(-5.0f, 70000.0f);
  for (size_t i = 0; i < n; ++i) {
    switch (rng() % 4) {
      case 0: v[i] = specials[rng() % (sizeof specials / sizeof specials[0])]; break;
      case 1: v[i] = from_bits(static_cast<uint32_t>(rng())); break;
      default: v[i] = volts(rng); break;
    }
  }
  return v;
}

template <int kFullScale>
void check_map_ad(const Kernels* k, const std::vector<float>& volt, float max) {
  for (int32_t n : {1, 7, 8, 15, 16, 17, 31, 32, 33, 100, static_cast<int32_t>(volt.size())}) {
    std::vector<uint16_t> want(volt.size() + 1, 0xBEEF), got(volt.size() + 1, 0xBEEF);
    palvex::map_voltage_to_ad_scalar<kFullScale>(want.data(), volt.data(), max, n);
    palvex::call_in_env(k, palvex::map_ad_of<kFullScale>(k), got.data(), volt.data(), max, n);
    ASSERT_EQ(got, want) << palvex::level_name(k->level) << " factor " << kFullScale << " max " << max << " n " << n;
  }
}

TEST(Kernels, MapAdMatchesScalarOnEveryPath) {
  SKIP_WITHOUT_WIDE_PATHS();
  std::mt19937 rng(1234);
  const auto volt = voltage_cases(rng, 4099);
  const float maxima[] = {3.33f, 65536.0f, 16383.0f, 1.0f, 0.0f, -0.0f, -2.5f, 1e-30f, from_bits(1u),
                          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (const Kernels* k : wide_kernels()) {
    for (float max : maxima) {
      check_map_ad<palvex::kFullScaleLibrary>(k, volt, max);
      check_map_ad<palvex::kFullScaleModel>(k, volt, max);
    }
  }
}

// ---- Grey mapping -------------------------------------------------------------

struct GreyCase {
  std::string name;
  std::vector<uint16_t> codes;
};

std::vector<GreyCase> grey_cases() {
  std::mt19937 rng(99);
  std::vector<GreyCase> cases;
  auto uniform = [&](size_t n, uint32_t lo, uint32_t hi) {
    std::vector<uint16_t> v(n);
    std::uniform_int_distribution<uint32_t> d(lo, hi);
    for (auto& c : v) c = static_cast<uint16_t>(d(rng));
    return v;
  };
  for (size_t n : {1, 2, 19, 20, 21, 39, 40, 41, 59, 60, 255, 256, 1000, 4097, 81920, 200000})
    cases.push_back({"uniform " + std::to_string(n), uniform(n, 0, 65535)});
  for (size_t n : {20, 40, 81920}) cases.push_back({"flat " + std::to_string(n), std::vector<uint16_t>(n, 4660)});
  cases.push_back({"flat zero", std::vector<uint16_t>(1000, 0)});
  cases.push_back({"flat top", std::vector<uint16_t>(1000, 65535)});
  {
    // Two codes in one bucket, at both edges of one bucket (ends on the first
    // and last code of one counted range), across a bucket edge, far apart.
    for (auto pair : {std::pair<uint16_t, uint16_t>{300, 301}, {1024, 1279}, {255, 256}, {7, 60000}}) {
      auto v = uniform(5000, 0, 1);
      for (auto& c : v) c = c ? pair.second : pair.first;
      cases.push_back({"two codes " + std::to_string(pair.first) + "/" + std::to_string(pair.second), v});
    }
  }
  {
    // A narrow cluster with outliers on both sides.
    auto v = uniform(81920, 30000, 30100);
    for (size_t i = 0; i < v.size(); i += 97) v[i] = static_cast<uint16_t>(rng() % 65536);
    v[5] = 0;
    v[6] = 65535;
    cases.push_back({"cluster with outliers", v});
  }
  {
    // Exactly clip - 1 outliers below and above: the window ends sit on the cluster.
    std::vector<uint16_t> v(4000, 1234);
    for (int i = 0; i < 199; ++i) v[i * 2] = 10, v[i * 2 + 1] = 65000;
    cases.push_back({"clip minus one outliers", v});
    for (int i = 0; i < 200; ++i) v[3000 + i] = 9;  // now the low end moves to the outliers
    cases.push_back({"clip outliers", v});
  }
  {
    std::vector<uint16_t> v(65536);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(i);
    cases.push_back({"all codes ascending", v});
    std::shuffle(v.begin(), v.end(), rng);
    cases.push_back({"all codes shuffled", v});
    std::vector<uint16_t> twice(v);
    twice.insert(twice.end(), v.begin(), v.end());
    cases.push_back({"all codes twice", twice});
  }
  {
    // Ends on bucket edges: 255/256 and 65279/65280 at the clip counts.
    std::vector<uint16_t> v(2000, 40000);
    for (int i = 0; i < 100; ++i) v[i] = (i < 99) ? 255 : 256, v[1000 + i] = (i < 99) ? 65280 : 65279;
    cases.push_back({"bucket edges", v});
  }
  {
    // Codes spread over a few buckets with heavy duplicates (wrapped AD codes of a dim scene).
    auto v = uniform(81920, 0, 3);
    for (auto& c : v) c = static_cast<uint16_t>(c * 256 + 255 - (rng() % 3));
    cases.push_back({"few buckets", v});
  }
  {
    // Every 16th code (the positions a sample would take) unlike the rest:
    // any estimate from such a sample misses both ends.
    auto v = uniform(81920, 0, 20000);
    for (size_t i = 0; i < v.size(); i += 16) v[i] = static_cast<uint16_t>(60000 + rng() % 5000);
    cases.push_back({"sample positions unlike the rest", v});
    auto w = uniform(100000, 30000, 30010);
    for (size_t i = 0; i < w.size(); i += 16) w[i] = static_cast<uint16_t>(rng() % 65536);
    cases.push_back({"sample positions spread, rest clustered", w});
  }
  {
    // Runs of equal codes at either window end, in the shapes that decide how
    // a counting pass must treat many equal lanes: half the codes 0 and a
    // quarter one high code (AD codes of a frame of arbitrary bits), the
    // codes 0 and 65535 dominating, several heavy codes interleaved inside one
    // end's range, a heavy code switching midway, and lengths that are not a
    // multiple of a vector.
    auto bits = uniform(81920 + 13, 0, 65535);
    for (auto& c : bits) {
      const uint32_t r = rng() % 4;
      if (r < 2) c = 0;
      if (r == 2) c = 57664;
    }
    cases.push_back({"half zero, a quarter one code", bits});
    auto ends = uniform(50021, 0, 65535);
    for (size_t i = 0; i < ends.size(); ++i)
      if (i % 3 != 2) ends[i] = (i % 3 == 0) ? 0 : 65535;
    cases.push_back({"codes 0 and 65535 dominating", ends});
    auto mixed = uniform(40007, 1000, 60000);
    for (size_t i = 0; i < mixed.size(); ++i)
      if (i % 8 < 6) mixed[i] = static_cast<uint16_t>(1000 + (i * 7 + i / 64) % 5);
    cases.push_back({"five heavy codes interleaved at the low end", mixed});
    auto shift = uniform(30001, 20000, 40000);
    for (size_t i = 0; i < shift.size(); ++i)
      if (i % 10 < 7) shift[i] = i < shift.size() / 2 ? 39990 : 39991;
    cases.push_back({"heavy high code switching midway", shift});
    std::vector<uint16_t> runs(70001);
    for (size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<uint16_t>(30000 + (i / 37) % 3);
    cases.push_back({"runs of 37 over three codes", runs});
  }
  {
    // A hot object near 5 % of the pixels, far above the background: the
    // high end lies at the object's edge.
    auto v = uniform(81920, 20000, 24000);
    for (size_t i = 0; i < v.size(); ++i)
      if (i % 320 < 32 && i / 320 < 130) v[i] = static_cast<uint16_t>(60000 + rng() % 50);
    cases.push_back({"hot object near 5 %", v});
  }
  for (size_t n : {31, 33, 63, 65, 1023, 1025, 1057})
    cases.push_back({"bimodal " + std::to_string(n), [&] {
                       auto v = uniform(n, 0, 65535);
                       for (size_t i = 0; i < n; i += 2) v[i] = static_cast<uint16_t>(i % 4 ? 65535 : 0);
                       return v;
                     }()});
  // Random lengths 1..200,000 with random code ranges.
  for (int r = 0; r < 24; ++r) {
    const size_t n = 1 + rng() % 200000;
    const uint32_t a = rng() % 65536, b = rng() % 65536;
    cases.push_back({"random range " + std::to_string(r), uniform(n, std::min(a, b), std::max(a, b))});
  }
  return cases;
}

TEST(Kernels, Grey8MatchesScalarOnEveryPath) {
  SKIP_WITHOUT_WIDE_PATHS();
  const auto cases = grey_cases();
  const std::pair<int32_t, int32_t> settings[] = {{100, 100}, {0, 100},   {100, 0},     {50, 33},
                                                  {-20, 250}, {250, -20}, {INT32_MIN, INT32_MAX}, {1, 99}};
  for (const Kernels* k : wide_kernels()) {
    for (const auto& c : cases) {
      const int32_t n = static_cast<int32_t>(c.codes.size());
      for (auto [b, ct] : settings) {
        std::vector<uint8_t> want(c.codes.size() + 8, 0x5A), got(c.codes.size() + 8, 0x5A);
        palvex::map16_to_grey8_scalar(want.data(), c.codes.data(), n, b, ct);
        palvex::call_in_env(k, k->grey8, got.data(), c.codes.data(), n, b, ct);
        ASSERT_EQ(got, want) << palvex::level_name(k->level) << ", " << c.name << ", brightness " << b << " contrast "
                             << ct;
      }
      // A shorter count only reads and writes its prefix.
      if (n > 3) {
        std::vector<uint8_t> want(c.codes.size(), 0x5A), got(c.codes.size(), 0x5A);
        palvex::map16_to_grey8_scalar(want.data(), c.codes.data(), n - 3, 100, 100);
        palvex::call_in_env(k, k->grey8, got.data(), c.codes.data(), n - 3, 100, 100);
        ASSERT_EQ(got, want) << palvex::level_name(k->level) << ", " << c.name << " prefix";
      }
    }
  }
}

// The window ends by the definition: the clip-th smallest and largest code.
palvex::CodeWindow window_by_sorting(std::vector<uint16_t> codes) {
  const size_t clip = static_cast<size_t>(palvex::grey_clip_count(static_cast<int32_t>(codes.size())));
  if (clip == 0) return {0, 65535};
  std::sort(codes.begin(), codes.end());
  return {codes[clip - 1], codes[codes.size() - clip]};
}

// select_ranks against sorting: sizes around its four-way unrolling, codes
// spread, clustered in one bucket, split across bucket edges and all equal,
// with ranks at both ends and in between (several falling in one bucket).
TEST(GreyWindow, SelectRanksMatchesSorting) {
  std::mt19937 rng(555);
  palvex::SelectScratch scratch;
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 100u, 4097u, 81920u}) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<uint16_t> v(n);
      for (auto& c : v) {
        switch (shape) {
          case 0: c = static_cast<uint16_t>(rng()); break;
          case 1: c = static_cast<uint16_t>(0x1200 + rng() % 256); break;
          case 2: c = static_cast<uint16_t>(0x12F0 + rng() % 32); break;
          default: c = 777; break;
        }
      }
      std::vector<uint16_t> sorted(v);
      std::sort(sorted.begin(), sorted.end());
      const uint32_t ranks[4] = {1, n, 1 + static_cast<uint32_t>(rng() % n), (n + 1) / 2};
      uint16_t got[4];
      palvex::select_ranks(v.data(), n, ranks, 4, got, scratch);
      for (int j = 0; j < 4; ++j) ASSERT_EQ(got[j], sorted[ranks[j] - 1]) << "n " << n << " shape " << shape;
    }
  }
}

// The codes of ranks[0, k) among v by the wide path w's selection, in the
// kernels' floating-point environment (on copies with the room it needs).
std::vector<uint16_t> select_on(const palvex_test::WideParts* w, const std::vector<uint16_t>& v,
                                const uint32_t* ranks, int k) {
  const uint32_t n = static_cast<uint32_t>(v.size());
  std::vector<uint16_t> buf(v), other(n + palvex::kListSlack), got(static_cast<size_t>(k));
  buf.resize(n + palvex::kListSlack);
  palvex::FpEnvScope env(palvex::kFpFlush);
  w->select(buf.data(), other.data(), n, ranks, k, got.data());
  return got;
}

// Every wide path's selection against sorting: shapes that a pivot rule can
// meet badly (sorted, reversed, organ pipe, few distinct codes, all equal),
// sizes around the vector width and the sort threshold, ranks at both ends,
// in the middle and several at once, some equal.
TEST(GreyWindow, SelectionMatchesSortingOnEveryPath) {
  SKIP_WITHOUT_WIDE_PATHS();
  std::mt19937 rng(31337);
  for (const palvex_test::WideParts* w : palvex_test::wide_parts()) {
    const Level level = w->level;
    for (uint32_t n : {1u, 2u, 15u, 16u, 17u, 47u, 48u, 49u, 63u, 64u, 65u, 1000u, 5120u}) {
      for (int shape = 0; shape < 6; ++shape) {
        std::vector<uint16_t> v(n);
        for (uint32_t i = 0; i < n; ++i) {
          switch (shape) {
            case 0: v[i] = static_cast<uint16_t>(rng()); break;
            case 1: v[i] = static_cast<uint16_t>(i * 7); break;
            case 2: v[i] = static_cast<uint16_t>(65535 - i); break;
            case 3: v[i] = static_cast<uint16_t>(i < n / 2 ? i : n - i); break;
            case 4: v[i] = static_cast<uint16_t>(100 + rng() % 3); break;
            default: v[i] = 4242; break;
          }
        }
        std::vector<uint16_t> sorted(v);
        std::sort(sorted.begin(), sorted.end());
        uint32_t ranks[4] = {1, 1 + static_cast<uint32_t>(rng() % n), 1 + static_cast<uint32_t>(rng() % n), n};
        std::sort(ranks, ranks + 4);
        const std::vector<uint16_t> got = select_on(w, v, ranks, 4);
        for (int j = 0; j < 4; ++j)
          ASSERT_EQ(got[j], sorted[ranks[j] - 1]) << palvex::level_name(level) << " n " << n << " shape " << shape;
      }
    }
  }
}

// Every wide path's selection against sorting on layouts that lead its
// picks astray or leave a round little to gather: a code most codes share
// with others sparse around it (at every 16th place, in line with evenly
// spread picks: ranks beside the shared code lie outside their brackets),
// the codes 0 and 65535 in bulk (counted beside brackets, never gathered),
// codes a few values apart (a bracket holds them all), clusters far apart,
// runs, and plain random codes; sizes from below a vector to the gathered
// list's room, ranks from 1 to n, several at once and some equal.
TEST(GreyWindow, SelectionMatchesSortingOnLayoutsAgainstItsPicks) {
  SKIP_WITHOUT_WIDE_PATHS();
  using Layout = std::function<uint16_t(std::mt19937&, uint32_t i, uint32_t n, uint16_t base)>;
  const std::vector<std::pair<const char*, Layout>> layouts = {
      {"random", [](std::mt19937& r, uint32_t, uint32_t, uint16_t) { return static_cast<uint16_t>(r()); }},
      {"shared code, every 16th random",
       [](std::mt19937& r, uint32_t i, uint32_t, uint16_t b) { return i % 16 == 0 ? static_cast<uint16_t>(r()) : b; }},
      {"shared code, every 7th near it",
       [](std::mt19937& r, uint32_t i, uint32_t, uint16_t b) {
         return i % 7 == 0 ? static_cast<uint16_t>(b + r() % 64 - 32) : b;
       }},
      {"0 and 65535 in bulk",
       [](std::mt19937& r, uint32_t, uint32_t, uint16_t) {
         const uint32_t x = r() % 8;
         return static_cast<uint16_t>(x < 3 ? 0 : x < 6 ? 65535 : r());
       }},
      {"0 to 4", [](std::mt19937& r, uint32_t, uint32_t, uint16_t) { return static_cast<uint16_t>(r() % 5); }},
      {"65531 to 65535", [](std::mt19937& r, uint32_t, uint32_t, uint16_t) { return static_cast<uint16_t>(65535 - r() % 5); }},
      {"two neighbours", [](std::mt19937& r, uint32_t, uint32_t, uint16_t b) { return static_cast<uint16_t>(b + r() % 2); }},
      {"four clusters far apart",
       [](std::mt19937& r, uint32_t, uint32_t, uint16_t) { return static_cast<uint16_t>((r() % 4) * 21845 + r() % 8); }},
      {"ascending run", [](std::mt19937&, uint32_t i, uint32_t, uint16_t b) { return static_cast<uint16_t>(b + i); }},
      {"organ pipe", [](std::mt19937&, uint32_t i, uint32_t n, uint16_t) { return static_cast<uint16_t>(i < n / 2 ? i : n - i); }},
  };
  std::mt19937 rng(8128);
  for (const palvex_test::WideParts* w : palvex_test::wide_parts()) {
    for (const auto& [name, layout] : layouts) {
      for (int round = 0; round < 120; ++round) {
        const uint32_t n = 1 + (round % 3 == 0 ? rng() % palvex::kListRoom : rng() % 300);
        const uint16_t base = static_cast<uint16_t>(rng());
        std::vector<uint16_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = layout(rng, i, n, base);
        const int k = 1 + static_cast<int>(rng() % palvex::kMaxRanks);
        uint32_t ranks[palvex::kMaxRanks];
        for (int j = 0; j < k; ++j) ranks[j] = 1 + rng() % n;
        if (round % 4 == 0) {
          ranks[0] = 1;
          ranks[k - 1] = n;
        }
        std::sort(ranks, ranks + k);
        const std::vector<uint16_t> got = select_on(w, v, ranks, k);
        std::sort(v.begin(), v.end());
        for (int j = 0; j < k; ++j)
          ASSERT_EQ(got[j], v[ranks[j] - 1]) << palvex::level_name(w->level) << ", " << name << ", n " << n << ", rank "
                                             << ranks[j];
      }
    }
  }
}

// Every wide path's selection over more codes than a 16-bit lane counter can
// count in one run: its passes count in lane counters and flush them in
// blocks (over_vectors), so a block too long, or a flush missed, gives
// counts off by multiples of 2^16. More than 65,536 vectors of the widest
// level (32 codes a vector); ranks whose brackets gather from all codes
// (random codes), and ranks on a code most codes share, whose bracket of
// one code is only counted.
TEST(GreyWindow, SelectionOverMoreCodesThanALaneCounterHolds) {
  SKIP_WITHOUT_WIDE_PATHS();
  const uint32_t n = 65536 * 32 + 777;
  std::mt19937 rng(65536);
  std::vector<std::pair<const char*, std::vector<uint16_t>>> layouts;
  std::vector<uint16_t> random_codes(n), shared_code(n);
  for (uint32_t i = 0; i < n; ++i) {
    random_codes[i] = static_cast<uint16_t>(rng());
    shared_code[i] = i % 9 == 0 ? static_cast<uint16_t>(rng()) : 30000;
  }
  layouts.emplace_back("random", std::move(random_codes));
  layouts.emplace_back("one code shared by 8 in 9", std::move(shared_code));
  for (auto& [name, v] : layouts) {
    std::vector<uint16_t> sorted(v);
    std::sort(sorted.begin(), sorted.end());
    const uint32_t clip = n / 20;
    const uint32_t rank_sets[][2] = {{clip, n + 1 - clip}, {n / 2, n / 2 + 1}};
    for (const palvex_test::WideParts* w : palvex_test::wide_parts()) {
      for (const auto& ranks : rank_sets) {
        const std::vector<uint16_t> got = select_on(w, v, ranks, 2);
        for (int j = 0; j < 2; ++j)
          EXPECT_EQ(got[j], sorted[ranks[j] - 1]) << palvex::level_name(w->level) << ", " << name << ", rank " << ranks[j];
      }
    }
  }
}

// A frame laid out against the sample: every sampled code unlike the rest,
// so that the sample's brackets miss both ends; and one whose sample makes
// the low bracket span almost every code (a few sampled codes at 10, the
// rest at 65000, every other code in between), so that the gathered list
// outgrows its room. Both must take the exact search and still give the ends by
// definition; the frame-sized random case takes the sampled one.
TEST(GreyWindow, SampledSearchAndItsFallbackGiveTheDefinedEnds) {
  SKIP_WITHOUT_WIDE_PATHS();
  std::mt19937 rng(77);
  const int32_t n = 81920;
  std::vector<uint16_t> miss(n), overflow(n), plain(n);
  for (int32_t i = 0; i < n; ++i) {
    miss[i] = static_cast<uint16_t>(rng() % 20000);
    overflow[i] = static_cast<uint16_t>(20 + rng() % 63980);
    plain[i] = static_cast<uint16_t>(rng());
  }
  for (uint32_t g = 0; g < static_cast<uint32_t>(n) / palvex::kSampleGroup; ++g) {
    const uint32_t at = g * palvex::kSampleGroup + palvex::grey_sample_offset(g);
    miss[at] = static_cast<uint16_t>(60000 + rng() % 5000);
    overflow[at] = g < 250 ? 10 : 65000;
  }
  for (const auto* codes : {&miss, &overflow, &plain}) {
    const palvex::CodeWindow want = window_by_sorting(*codes);
    for (const palvex_test::WideParts* w : palvex_test::wide_parts()) {
      palvex::FpEnvScope env(palvex::kFpFlush);
      const palvex::CodeWindow got = w->window(codes->data(), n);
      EXPECT_EQ(got.lo, want.lo) << palvex::level_name(w->level);
      EXPECT_EQ(got.hi, want.hi) << palvex::level_name(w->level);
    }
    // The wide paths' passes and selections, through their grey mapping.
    std::vector<uint8_t> grey_want(n);
    palvex::map16_to_grey8_scalar(grey_want.data(), codes->data(), n, 100, 100);
    for (const Kernels* k : wide_kernels()) {
      std::vector<uint8_t> grey_got(n);
      palvex::call_in_env(k, k->grey8, grey_got.data(), codes->data(), n, 100, 100);
      EXPECT_EQ(grey_got, grey_want) << palvex::level_name(k->level);
    }
  }
}

// Lengths around the bound below which the search takes no sample
// (kLeastSample groups) and around the gathered list's room: too few codes
// for a sample and more than the list holds must still give the defined
// ends, without writing past the search's buffers.
TEST(GreyWindow, LengthsAroundTheLeastSampleGiveTheDefinedEnds) {
  SKIP_WITHOUT_WIDE_PATHS();
  std::mt19937 rng(4242);
  const uint32_t least = palvex::kLeastSample * palvex::kSampleGroup;
  for (uint32_t n : {palvex::kListRoom - 1, palvex::kListRoom, palvex::kListRoom + 1,
                     palvex::kListRoom + palvex::kListSlack, palvex::kListRoom + palvex::kListSlack + 1, least - 1,
                     least, least + 1}) {
    std::vector<uint16_t> codes(n);
    for (auto& c : codes) c = static_cast<uint16_t>(rng());
    const palvex::CodeWindow want = window_by_sorting(codes);
    for (const palvex_test::WideParts* w : palvex_test::wide_parts()) {
      palvex::FpEnvScope env(palvex::kFpFlush);
      const palvex::CodeWindow got = w->window(codes.data(), static_cast<int32_t>(n));
      EXPECT_EQ(got.lo, want.lo) << palvex::level_name(w->level) << ", " << n << " codes";
      EXPECT_EQ(got.hi, want.hi) << palvex::level_name(w->level) << ", " << n << " codes";
    }
  }
}

// Frames with one frequent code just inside a window end (and its mirror
// at the other end, and both), from a few hundred copies to a quarter of the
// frame: the bracket around that end then has the frequent code as one of
// its two codes, and the list of the brackets' codes fits its room or
// outgrows it, which the search must notice and count the codes instead.
TEST(GreyWindow, AFrequentCodeAtABracketGivesTheDefinedEnds) {
  SKIP_WITHOUT_WIDE_PATHS();
  std::mt19937 rng(1357);
  const int32_t n = 81920;
  for (int32_t copies : {300, 1500, 4000, 7000, 12000, 20000}) {
    for (int ends = 1; ends <= 3; ++ends) {  // 1: low, 2: high, 3: both
      std::vector<uint16_t> codes(n);
      for (auto& c : codes) c = static_cast<uint16_t>(rng());
      const int32_t each = ends == 3 ? copies / 2 : copies;
      for (int32_t j = 0; j < each; ++j) {
        if (ends & 1) codes[rng() % n] = 3900;   // a little above the 5 % point of uniform codes
        if (ends & 2) codes[rng() % n] = 61600;  // a little below the 95 % point
      }
      const palvex::CodeWindow want = window_by_sorting(codes);
      const std::string where = "copies " + std::to_string(copies) + " ends " + std::to_string(ends);
      for (const palvex_test::WideParts* w : palvex_test::wide_parts()) {
        palvex::FpEnvScope env(palvex::kFpFlush);
        const palvex::CodeWindow got = w->window(codes.data(), n);
        EXPECT_EQ(got.lo, want.lo) << palvex::level_name(w->level) << " " << where;
        EXPECT_EQ(got.hi, want.hi) << palvex::level_name(w->level) << " " << where;
      }
    }
  }
}

TEST(Kernels, Grey8LongInputsMatchScalar) {
  SKIP_WITHOUT_WIDE_PATHS();
  // Over a million codes: the counting pass folds its per-lane counters in
  // blocks, and the ends lie in different blocks. Spread codes take the
  // sampled bracket; a skewed mix (a heavy code below a spread) the rest.
  std::mt19937 rng(2024);
  const int32_t n = 1100003;
  std::vector<uint16_t> spread(n), skewed(n);
  for (int32_t i = 0; i < n; ++i) {
    spread[i] = static_cast<uint16_t>(rng());
    skewed[i] = (rng() % 8 == 0) ? static_cast<uint16_t>(40000 + rng() % 9000) : static_cast<uint16_t>(1234);
  }
  for (const Kernels* k : wide_kernels()) {
    for (const auto* codes : {&spread, &skewed}) {
      std::vector<uint8_t> want(n), got(n);
      palvex::map16_to_grey8_scalar(want.data(), codes->data(), n, 100, 100);
      palvex::call_in_env(k, k->grey8, got.data(), codes->data(), n, 100, 100);
      ASSERT_EQ(got, want) << palvex::level_name(k->level);
    }
  }
}

TEST(Kernels, Grey8DispatchKeepsTheGuard) {
  std::vector<uint16_t> in(40, 7);
  std::vector<uint8_t> out(40, 0x33);
  palvex::map16_to_grey8(out.data(), in.data(), 0, 100, 100);
  palvex::map16_to_grey8(out.data(), nullptr, 40, 100, 100);
  palvex::map16_to_grey8(nullptr, in.data(), 40, 100, 100);
  palvex::map16_to_grey8(out.data(), in.data(), -1, 100, 100);
  for (uint8_t b : out) EXPECT_EQ(b, 0x33);
  std::vector<float> volt(8, 1.0f);
  std::vector<uint16_t> ad(8, 0x4242);
  palvex::map_voltage_to_ad<palvex::kFullScaleModel>(ad.data(), volt.data(), 1.0f, 0);
  palvex::map_voltage_to_ad<palvex::kFullScaleModel>(nullptr, volt.data(), 1.0f, 8);
  palvex::map_voltage_to_ad<palvex::kFullScaleModel>(ad.data(), nullptr, 1.0f, 8);
  for (uint16_t c : ad) EXPECT_EQ(c, 0x4242);
}

// ---- Frame step -------------------------------------------------------------------

// Hard inputs for any shortcut of the double computation: those whose scaled
// value lies within a few units of a halfway point between two floats (found
// through the double product, whose bits a float drops: the low 29), tiny
// positive inputs whose scaled value is a float subnormal, and inputs around
// the bounds where the wide paths switch methods.
std::vector<float> doubtful_inputs(size_t want) {
  constexpr uint64_t kDropped = (uint64_t{1} << 29) - 1, kHalf = uint64_t{1} << 28;
  std::vector<float> found;
  for (uint32_t b = 0x3F800000u; b < 0x40000000u && found.size() < want; ++b) {
    const double y = static_cast<double>(from_bits(b)) * (16383.0 / 3.3);
    uint64_t yb;
    std::memcpy(&yb, &y, sizeof yb);
    const int64_t off = static_cast<int64_t>(yb & kDropped) - static_cast<int64_t>(kHalf);
    if (off >= -32 && off <= 32) found.push_back(from_bits(b));
  }
  for (uint32_t b : {1u, 2u, 3u, 0x1234u, 0x7FFFFFu, 0x800000u, 0x8A0000u, 0x07800000u, 0x077FFFFFu,
                     0x07800001u, 0x0B7FFFFFu, 0x0B800000u, 0x0C000000u})
    found.push_back(from_bits(b));
  return found;
}

struct Frame {
  std::vector<float> in = std::vector<float>(zentor::kFrameSamples);
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(in.data()); }
};

std::vector<std::pair<std::string, Frame>> frames() {
  std::vector<std::pair<std::string, Frame>> out;
  std::mt19937 rng(7);
  Frame natural;
  for (int32_t i = 0; i < zentor::kFrameSamples; ++i) {
    const int x = i % zentor::kFrameWidth, y = i / zentor::kFrameWidth;
    natural.in[i] = 1.2f + 0.9f * std::sin(x * 0.05f) * std::cos(y * 0.03f) + 0.001f * static_cast<float>(rng() % 100);
  }
  out.emplace_back("natural", natural);
  Frame flat;
  for (auto& v : flat.in) v = 1.7f;
  out.emplace_back("flat", flat);
  Frame bits;
  for (auto& v : bits.in) v = from_bits(static_cast<uint32_t>(rng()));
  out.emplace_back("arbitrary bits", bits);
  Frame edges;
  const float specials[] = {0.0f, -0.0f, -1.0f, 3.3f, 3.3000002f, 3.2999997f, 5.0f, 1e-3f, 0.003f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), from_bits(0x7F800001u), from_bits(0xFFBFFFFFu),
                            from_bits(0x7FC00ABCu)};
  const auto doubtful = doubtful_inputs(400);
  EXPECT_GT(doubtful.size(), 100u);
  for (size_t i = 0; i < edges.in.size(); ++i)
    edges.in[i] = (i % 3 == 0) ? doubtful[i % doubtful.size()] : specials[i % (sizeof specials / sizeof specials[0])];
  out.emplace_back("edges and doubtful lanes", edges);
  // The classes of frames a host meets, each of which once took a path of
  // its own: blank, underexposed, saturated, uniform over the limits, within
  // one code wrap, subnormal of either sign, and half NaN.
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const std::pair<const char*, std::function<float(int32_t)>> classes[] = {
      {"0 V", [](int32_t) { return 0.0f; }},
      {"underexposed", [&](int32_t) { return -0.5f + 0.65f * unit(rng); }},
      {"saturated", [&](int32_t) { return 3.35f + 1.2f * unit(rng); }},
      {"uniform -0.5 to 4 V", [&](int32_t) { return -0.5f + 4.5f * unit(rng); }},
      {"within one code wrap", [&](int32_t) { return 1.5f + 0.0025f * unit(rng); }},
      {"subnormal", [&](int32_t) { return from_bits((static_cast<uint32_t>(rng()) & 0x807FFFFFu) | 1u); }},
      {"half NaN", [&](int32_t i) { return (i % 2) ? from_bits(0x7FC00000u | (static_cast<uint32_t>(rng()) & 0x3FFFFFu)) : natural.in[i]; }},
      // Runs of one to four groups of 32 samples with one tiny sample each
      // (a subnormal or a normal below 2^-63) amid ordinary groups, the last
      // group among them: the step leaves and re-enters its tiny path there.
      {"runs of tiny groups", [&](int32_t i) {
         const int32_t g = i / 32, last = zentor::kFrameSamples / 32 - 1;
         const bool tiny_group = g % 11 < g % 4 + 1 || g == last;
         if (!tiny_group || i % 32 != g % 32) return natural.in[i];
         return from_bits(g % 2 ? 0x00000100u + static_cast<uint32_t>(g) : 0x1F000000u + static_cast<uint32_t>(g));
       }},
  };
  for (const auto& [name, sample] : classes) {
    Frame f;
    for (int32_t i = 0; i < zentor::kFrameSamples; ++i) f.in[i] = sample(i);
    out.emplace_back(name, f);
  }
  return out;
}

TEST(Kernels, FrameStepMatchesScalarOnEveryPath) {
  SKIP_WITHOUT_WIDE_PATHS();
  const size_t n = zentor::kFrameSamples;
  for (const auto& [name, frame] : frames()) {
    std::vector<float> scaled_want(n), scaled_got(n);
    std::vector<uint16_t> ad_want(n), ad_got(n);
    std::vector<uint8_t> grey_want(n), grey_got(n);
    zentor::frame_step(&palvex::kKernelsScalar, frame.bytes(), nullptr, scaled_want.data(), ad_want.data(),
                       grey_want.data());
    // Each wide path, then the dispatching entry point.
    const std::vector<const Kernels*> wide = wide_kernels();
    for (size_t path = 0; path <= wide.size(); ++path) {
      const bool dispatched = path == wide.size();
      const Level level = dispatched ? Level::kScalar : wide[path]->level;
      std::fill(scaled_got.begin(), scaled_got.end(), 0.25f);
      std::fill(ad_got.begin(), ad_got.end(), uint16_t{0x1111});
      std::fill(grey_got.begin(), grey_got.end(), uint8_t{0x22});
      // Null: the table the dispatch runs.
      zentor::frame_step(dispatched ? nullptr : wide[path], frame.bytes(), nullptr, scaled_got.data(), ad_got.data(),
                         grey_got.data());
      const std::string where = name + " on " + (dispatched ? "dispatch" : palvex::level_name(level));
      // Compare the scaled buffer as bits: NaN payloads included.
      ASSERT_EQ(std::memcmp(scaled_got.data(), scaled_want.data(), n * sizeof(float)), 0) << where;
      ASSERT_EQ(ad_got, ad_want) << where;
      ASSERT_EQ(grey_got, grey_want) << where;
    }
  }
}

TEST(Kernels, LimitScaleCodeTailsMatchScalar) {
  SKIP_WITHOUT_WIDE_PATHS();
  const auto doubtful = doubtful_inputs(64);
  std::vector<float> in(doubtful.begin(), doubtful.end());
  in.insert(in.end(), {-0.0f, 3.3f, 2.0f, std::numeric_limits<float>::quiet_NaN(), -7.0f});
  for (const Kernels* k : wide_kernels()) {
    const Level level = k->level;
    for (int32_t n = 1; n <= static_cast<int32_t>(in.size()); ++n) {
      std::vector<float> cw(n + 1, 9.0f), cg(n + 1, 9.0f);
      std::vector<uint16_t> aw(n + 1, 9), ag(n + 1, 9);
      palvex::limit_scale_code_scalar(reinterpret_cast<const unsigned char*>(in.data()), cw.data(), aw.data(), n);
      palvex::call_in_env(k, k->limit_scale_code, reinterpret_cast<const unsigned char*>(in.data()), cg.data(), ag.data(), n);
      for (int32_t i = 0; i <= n; ++i) ASSERT_EQ(to_bits(cg[i]), to_bits(cw[i])) << palvex::level_name(level) << " n " << n;
      ASSERT_EQ(ag, aw) << palvex::level_name(level) << " n " << n;
    }
  }
}

// Groups of 32 samples all above 3.3f or all below -0, with one sample at
// the edge of either range (just inside or just outside it) in a lane that
// moves from group to group: the groups whose samples all lie beyond a limit
// may store that limit's results, the others must not.
TEST(Kernels, LimitScaleCodeGroupsAtTheLimitsMatchScalar) {
  SKIP_WITHOUT_WIDE_PATHS();
  const uint32_t bases[] = {0x40A00000u /* 5.0 */, 0x7F7FFFFFu /* the greatest float */, 0xBF800000u /* -1.0 */,
                            0xFF7FFFFFu /* the least float */};
  const uint32_t edges[] = {0x40533332u /* below 3.3f */, 0x40533333u /* 3.3f */, 0x7F800000u /* +infinity */,
                            0x7F800001u, 0x7FFFFFFFu /* NaN */, 0x00000000u, 0x80000000u /* -0 */,
                            0x80000001u /* negative subnormal */, 0x00000100u /* positive subnormal */,
                            0x1F000000u /* tiny normal */, 0xFF800000u /* -infinity */, 0xFF800001u, 0xFFFFFFFFu /* NaN */,
                            0x3F800000u /* 1.0 */};
  std::vector<float> in;
  int32_t lane = 0;
  for (uint32_t base : bases) {
    for (uint32_t edge : edges) {
      for (int32_t i = 0; i < 32; ++i) in.push_back(from_bits(i == lane ? edge : base));
      lane = (lane + 7) % 32;
    }
  }
  const int32_t n = static_cast<int32_t>(in.size());
  std::vector<float> cw(n), cg(n);
  std::vector<uint16_t> aw(n), ag(n);
  palvex::limit_scale_code_scalar(reinterpret_cast<const unsigned char*>(in.data()), cw.data(), aw.data(), n);
  for (const Kernels* k : wide_kernels()) {
    palvex::call_in_env(k, k->limit_scale_code, reinterpret_cast<const unsigned char*>(in.data()), cg.data(), ag.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(to_bits(cg[i]), to_bits(cw[i])) << palvex::level_name(k->level) << " sample " << i;
      ASSERT_EQ(ag[i], aw[i]) << palvex::level_name(k->level) << " sample " << i;
    }
  }
}

}  // namespace

namespace {

// The per-sample kernel takes its input as raw bytes at any alignment and
// its buffers at any element alignment: every shift of the input by a byte
// and of the scaled buffer by an element within a vector, lengths around
// whole groups, against the scalar path, and nothing written outside [0, n).
TEST(Kernels, LimitScaleCodeAtEveryAlignmentMatchesScalar) {
  SKIP_WITHOUT_WIDE_PATHS();
  std::mt19937 rng(4242);
  const std::vector<float> in = voltage_cases(rng, 9000);
  constexpr size_t kRoom = 9000 + 64;
  std::vector<float> cw(kRoom), cg(kRoom);
  std::vector<uint16_t> aw(kRoom), ag(kRoom);
  std::vector<unsigned char> raw(in.size() * 4 + 4);
  for (const Kernels* k : wide_kernels()) {
    for (int32_t n : {4095, 4096, 4097, 4096 + 31, 9000 - 16}) {
      for (size_t shift = 0; shift < 16; ++shift) {
        const size_t in_shift = shift % 4;
        std::memcpy(raw.data() + in_shift, in.data(), in.size() * 4);
        // scaled + shift: every alignment modulo 64 bytes of the scaled buffer
        float* scaled = cg.data() + (16 - reinterpret_cast<uintptr_t>(cg.data()) / 4 % 16) % 16 + shift;
        std::fill(cg.begin(), cg.end(), 9.0f);
        std::fill(ag.begin(), ag.end(), uint16_t{9});
        const size_t at = static_cast<size_t>(scaled - cg.data());
        palvex::limit_scale_code_scalar(reinterpret_cast<const unsigned char*>(in.data()), cw.data(), aw.data(), n);
        palvex::call_in_env(k, k->limit_scale_code, raw.data() + in_shift, scaled, ag.data() + at, n);
        const std::string where = std::string(palvex::level_name(k->level)) + " n " + std::to_string(n) + " shift " +
                                  std::to_string(shift);
        ASSERT_EQ(std::memcmp(scaled, cw.data(), static_cast<size_t>(n) * sizeof(float)), 0) << where;
        ASSERT_TRUE(std::equal(aw.begin(), aw.begin() + n, ag.begin() + at)) << where;
        for (size_t i = 0; i < kRoom; ++i) {
          if (i >= at && i < at + static_cast<size_t>(n)) continue;
          ASSERT_EQ(to_bits(cg[i]), to_bits(9.0f)) << where << " element " << i;
          ASSERT_EQ(ag[i], 9) << where << " code " << i;
        }
      }
    }
  }
}

}  // namespace
