// Detector signal model through libPalvex's exported routine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Palvex.h"

namespace {

constexpr float kVoff = 0.76f;

struct Out {
  float count, volts, eta;
};

Out signal(float power, float tint) {
  Out o{-1.0f, -1.0f, -1.0f};
  SignalConvert(power, tint, &o.count, &o.volts, &o.eta);
  return o;
}

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Independent estimate in double precision: the same wavelength samples
// (single-precision sample stepped by the double 0.0001, or, for contrast,
// 0.77 plus a multiple of the step), band sums in double.
struct BandEstimate {
  int samples;
  double eta, electrons_per_unit;  // countEle for power 1, Tint 1
};

BandEstimate estimate(bool decimal_grid) {
  double s1 = 0, s2 = 0;
  int n = 0;
  float ii = 0.77f;
  for (int k = 0;; ++k) {
    const double l = decimal_grid ? static_cast<double>(static_cast<float>(0.77 + k * 0.0001)) : ii;
    if (!(static_cast<float>(l) <= 0.94f)) break;
    s1 += 1883651840.0 / (l * l * l * l * (std::exp(491.0154113769531 / l / 100.0) - 1.0));
    s2 += 37415.07421875 / (l * l * l * l * l * (std::exp(4.910154342651367 / l) - 1.0));
    ++n;
    ii = static_cast<float>(static_cast<double>(ii) + 0.0001);
  }
  const double eta = n * 910352.3125 / (static_cast<double>(0.94f - 0.77f) * s1);
  return {n, eta, eta * 225000.0 * s1 / s2};
}

// The wavelength walk ends one sample short of the decimal grid: the
// routine's band sums match the estimate over the 1,700 samples of the walk
// and not the one over the grid's 1,701.
TEST(SignalConvert, AgreesWithADoublePrecisionEstimateOfTheSameSamples) {
  const Out o = signal(1.0f, 1.0f);
  const BandEstimate same = estimate(false), grid = estimate(true);
  ASSERT_EQ(same.samples, 1700);
  ASSERT_EQ(grid.samples, 1701);
  EXPECT_NEAR(o.eta, same.eta, same.eta * 5e-6);
  EXPECT_NEAR(o.count, same.electrons_per_unit, same.electrons_per_unit * 5e-6);
  // Sampling 0.77 + k * 0.0001 instead would move eta2 and the count in the
  // fifth significant digit, well outside that tolerance.
  EXPECT_GT(std::fabs(o.eta - grid.eta), same.eta * 2e-5);
  EXPECT_GT(std::fabs(o.count - grid.electrons_per_unit), same.electrons_per_unit * 2e-5);
  EXPECT_NEAR(o.eta, 0.476, 0.001);
}

TEST(SignalConvert, ResultBitsOfTheSinglePrecisionArithmetic) {
  // Regression values of the single-precision evaluation with glibc's expf;
  // any change of order, precision or sampling moves these bits.
  const Out o = signal(1.0f, 1.0f);
  EXPECT_EQ(bits(o.eta), bits(0.475793362f));
  EXPECT_EQ(bits(o.count), bits(4.61972685e+09f));
  EXPECT_EQ(bits(o.volts), bits(1066.85083f));
}

TEST(SignalConvert, ZeroPowerOrTimeGivesZeroElectronsAndTheOffsetVoltage) {
  const float eta = signal(1.0f, 1.0f).eta;
  for (auto [power, tint] : {std::pair{0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 1e-3f}}) {
    const Out o = signal(power, tint);
    EXPECT_EQ(o.count, 0.0f);
    EXPECT_EQ(bits(o.volts), bits(kVoff));
    EXPECT_EQ(bits(o.eta), bits(eta));
  }
}

TEST(SignalConvert, LinearInPowerAndTime) {
  const float powers[] = {1e-12f, 3.7e-9f, 0.25f, 1.0f, 123.0f};
  const float times[] = {1e-4f, 0.02f, 1.0f};
  for (float p : powers) {
    for (float t : times) {
      const Out base = signal(p, t), dp = signal(2.0f * p, t), dt = signal(p, 2.0f * t);
      EXPECT_EQ(dp.count, 2.0f * base.count) << p << " " << t;
      EXPECT_EQ(dt.count, 2.0f * base.count) << p << " " << t;
      const float rise = base.volts - kVoff, rise2 = dp.volts - kVoff;
      EXPECT_NEAR(rise2, 2.0f * rise, 4 * std::numeric_limits<float>::epsilon() * dp.volts) << p << " " << t;
      EXPECT_EQ(bits(base.eta), bits(dp.eta));
    }
  }
}

TEST(SignalConvert, NothingIsClampedOrTested) {
  const float eta = signal(1.0f, 1.0f).eta;
  const Out neg = signal(-1.0f, 1.0f);
  EXPECT_LT(neg.count, 0.0f);
  EXPECT_LT(neg.volts, kVoff);
  const Out nan = signal(std::numeric_limits<float>::quiet_NaN(), 1.0f);
  EXPECT_TRUE(std::isnan(nan.count));
  EXPECT_TRUE(std::isnan(nan.volts));
  EXPECT_EQ(bits(nan.eta), bits(eta));
  const Out inf = signal(std::numeric_limits<float>::infinity(), 1.0f);
  EXPECT_TRUE(std::isinf(inf.count) && inf.count > 0);
  const Out full = signal(1e-2f, 1.0f);  // five times the full well: no saturation
  EXPECT_GT(full.volts, kVoff + 2.1f);
}

TEST(SignalConvert, OutputsWrittenInOrderEtaCountVolts) {
  // Aliased outputs end up holding the value written last.
  const Out ref = signal(0.5f, 0.5f);
  float a = 0, b = 0;
  SignalConvert(0.5f, 0.5f, &a, &b, &a);  // countEle and eta2 share a float
  EXPECT_EQ(bits(a), bits(ref.count));
  EXPECT_EQ(bits(b), bits(ref.volts));
  float all = 0;
  SignalConvert(0.5f, 0.5f, &all, &all, &all);
  EXPECT_EQ(bits(all), bits(ref.volts));
  SignalConvert(0.5f, 0.5f, &a, &a, &b);  // V3 overwrites countEle
  EXPECT_EQ(bits(a), bits(ref.volts));
  EXPECT_EQ(bits(b), bits(ref.eta));
}

TEST(SignalConvert, NullOutputsAreSkippedAndTheOthersWritten) {
  const Out ref = signal(0.5f, 0.5f);
  for (int mask = 0; mask < 8; ++mask) {
    Out o{-1.0f, -1.0f, -1.0f};
    SignalConvert(0.5f, 0.5f, (mask & 1) ? &o.count : nullptr, (mask & 2) ? &o.volts : nullptr,
                  (mask & 4) ? &o.eta : nullptr);
    EXPECT_EQ(bits(o.count), bits((mask & 1) ? ref.count : -1.0f)) << mask;
    EXPECT_EQ(bits(o.volts), bits((mask & 2) ? ref.volts : -1.0f)) << mask;
    EXPECT_EQ(bits(o.eta), bits((mask & 4) ? ref.eta : -1.0f)) << mask;
  }
}

}  // namespace
