// Detector signal model: photon and energy band sums of Planck's law over
// 0.77-0.94 um, the photon-to-electron factor eta2, the electron count and
// the output voltage. Single precision throughout, but for the wavelength
// step, which is added in double.
#include <math.h>

#include "fp_env.hpp"
#include "palvex_core.hpp"

namespace palvex {
namespace {

constexpr float lamda11 = 0.77f;           // lower band limit, um
constexpr float lamda12 = 0.94f;           // upper band limit, um
constexpr float temp1 = 1883651840.0f;     // 2 pi c, photon term numerator
constexpr float temp2 = 491.0154113769531f;  // photon term exponent constant (/ii, then /100)
constexpr float temp5 = 910352.3125f;      // numerator of eta2
constexpr float temp6 = 37415.07421875f;   // first radiation constant, W cm^-2 um^4
constexpr float temp7 = 4.910154342651367f;  // second radiation constant / T, um
constexpr float ad = 225000.0f;            // fixed factor of the electron count
constexpr float VA = 2.1f;                 // output span, volts at fullPhoton electrons
constexpr float fullPhoton = 9100000.0f;   // full-well electron count
constexpr float Voff = 0.76f;              // output voltage at zero electrons
constexpr double kStep = 0.0001;           // wavelength step, added in double

// Next wavelength sample: widened to double, stepped, rounded back to single.
constexpr float next_sample(float ii) { return static_cast<float>(static_cast<double>(ii) + kStep); }

// The wavelength samples both band sums walk: lamda11, then each sample the
// previous one stepped as above, while the sample does not exceed lamda12.
// They depend on nothing but the constants, so the walk runs once, at compile
// time (IEEE round-to-nearest, as at run time); each call still evaluates both
// band sums from them. This takes the serial chain of conversions out of
// every call.
constexpr int32_t count_samples() {
  int32_t n = 0;
  for (float ii = lamda11; ii <= lamda12; ii = next_sample(ii)) ++n;
  return n;
}
constexpr int32_t kSamples = count_samples();

struct Band {
  float ii[kSamples];
};
constexpr Band walk_band() {
  Band b{};
  float ii = lamda11;
  for (int32_t k = 0; k < kSamples; ++k) {
    b.ii[k] = ii;
    ii = next_sample(ii);
  }
  return b;
}
constexpr Band kBand = walk_band();
static_assert(kSamples == 1700, "the walk ends one sample short of the decimal grid");
static_assert(kBand.ii[0] == lamda11 && kBand.ii[kSamples - 1] < lamda12 &&
                  !(next_sample(kBand.ii[kSamples - 1]) <= lamda12),
              "the last sample is the last one not above lamda12");

}  // namespace

namespace {

// Kept out of line: the floating-point environment is switched around the
// call, and no operation of the body may be moved across the switch.
[[gnu::noinline]] void signal_convert_body(float power2, float tint2, float* count_ele, float* v3, float* eta2) {
  int32_t count1 = 0;
  float sum1 = 0.0f;
  for (int32_t k = 0; k < kSamples; ++k) {
    const float ii = kBand.ii[k];
    const float p = ((ii * ii) * ii) * ii;
    const float x = (temp2 / ii) / 100.0f;
    const float e = expf(x) - 1.0f;
    sum1 = sum1 + temp1 / (p * e);
    count1 = count1 + 1;
  }
  const float eta = (static_cast<float>(count1) * temp5) / ((lamda12 - lamda11) * sum1);
  if (eta2 != nullptr) *eta2 = eta;
  const float temp8 = (tint2 * ad) * eta;

  float sum2 = 0.0f;
  for (int32_t k = 0; k < kSamples; ++k) {
    const float ii = kBand.ii[k];
    const float p = (((ii * ii) * ii) * ii) * ii;
    const float x = temp7 / ii;
    const float e = expf(x) - 1.0f;
    sum2 = sum2 + temp6 / (p * e);
  }
  const float count = ((temp8 * sum1) * power2) / sum2;
  if (count_ele != nullptr) *count_ele = count;
  const float volts = ((count * VA) / fullPhoton) + Voff;
  if (v3 != nullptr) *v3 = volts;
}

}  // namespace

void signal_convert(float power2, float tint2, float* count_ele, float* v3, float* eta2) {
  // Plain IEEE arithmetic, round to nearest, whatever the caller's mode:
  // expf and every step below depend on it, and subnormal powers are inputs.
  FpEnvScope env(kFpExact);
  signal_convert_body(power2, tint2, count_ele, v3, eta2);
}

}  // namespace palvex
