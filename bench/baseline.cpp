// Straightforward transliteration, one sample at a time, of the frame step,
// the AD and grey mappings and the detector signal model: the reference point
// of the benchmark ratios.
#include "baseline.hpp"

#include <math.h>

#include <cstring>
#include <new>

#include "IrModel.h"
#include "core/model_constants.hpp"
#include "frame_step.hpp"

namespace baseline {
namespace {

constexpr int32_t kFrame = IRMODEL_FRAME_SAMPLES;

template <int kFactor>
void map_voltage_to_ad(uint16_t* pAD, float* pVoltage, float fMaxVoltage, int32_t nSize) {
  for (int32_t i = 0; i < nSize; i++) {
    float q = pVoltage[i] / fMaxVoltage;
    float p = q * static_cast<float>(kFactor);
    int32_t c = INT32_MIN;  // NaN or outside the int32 range
    if (p >= -2147483648.0f && p < 2147483648.0f) c = static_cast<int32_t>(p);
    pAD[i] = static_cast<uint16_t>(c);
  }
}

}  // namespace

void MapVoltageToAD65536(uint16_t* pAD, float* pVoltage, float fMaxVoltage, int32_t nSize) {
  map_voltage_to_ad<palvex::kFullScaleLibrary>(pAD, pVoltage, fMaxVoltage, nSize);
}

void Map16BitToGrey8(uint8_t* pby8BitData, uint16_t* psh16BitData, int32_t nDataLen, int32_t nBrightness,
                     int32_t nContrast) {
  if (psh16BitData == nullptr || pby8BitData == nullptr || nDataLen <= 0) return;
  int32_t pHist[65536];
  std::memset(pHist, 0, sizeof(pHist));
  for (int32_t i = 0; i < nDataLen; i++) pHist[psh16BitData[i]]++;
  int32_t nSigma = static_cast<int32_t>(nDataLen * 0.05);
  int32_t nSum = 0, nMin = 0, nMax = 0;
  for (int32_t i = 0; i <= 65535; i++) {
    nSum += pHist[i];
    if (nSum >= nSigma) {
      nMin = i;
      break;
    }
  }
  nSum = 0;
  for (int32_t i = 65535; i >= 0; i--) {
    nSum += pHist[i];
    if (nSum >= nSigma) {
      nMax = i;
      break;
    }
  }
  if (nBrightness > 100) nBrightness = 100;
  if (nBrightness < 0) nBrightness = 0;
  if (nContrast > 100) nContrast = 100;
  if (nContrast < 0) nContrast = 0;
  float K = static_cast<float>(nBrightness / 100.0) * static_cast<float>(256.0 / (nMax - nMin + 1));
  float C = static_cast<float>(nContrast / 100.0) * (128.0f - static_cast<float>(nMin + nMax) * K / 2.0f);
  for (int32_t i = 0; i < nDataLen; i++) {
    int32_t nValue = static_cast<int32_t>(static_cast<float>(psh16BitData[i]) * K + C);
    pby8BitData[i] = static_cast<uint8_t>(nValue < 0 ? 0 : (nValue > 255 ? 255 : nValue));
  }
}

// Both band sums walk the wavelength samples afresh on every call: the sample
// is widened to double, stepped by 0.0001 and rounded back to single.
void SignalConvert(float power2, float Tint2, float* countEle, float* V3, float* eta2) {
  const float lamda11 = 0.77f, lamda12 = 0.94f;
  const float temp1 = 1883651840.0f, temp2 = 491.0154113769531f, temp5 = 910352.3125f;
  const float temp6 = 37415.07421875f, temp7 = 4.910154342651367f;
  const float ad = 225000.0f, VA = 2.1f, fullPhoton = 9100000.0f, Voff = 0.76f;
  int32_t count1 = 0;
  float sum1 = 0.0f;
  for (float ii = lamda11; ii <= lamda12; ii = static_cast<float>(static_cast<double>(ii) + 0.0001)) {
    const float p = ((ii * ii) * ii) * ii;
    const float x = (temp2 / ii) / 100.0f;
    const float e = expf(x) - 1.0f;
    sum1 = sum1 + temp1 / (p * e);
    count1 = count1 + 1;
  }
  *eta2 = (static_cast<float>(count1) * temp5) / ((lamda12 - lamda11) * sum1);
  const float temp8 = (Tint2 * ad) * *eta2;
  float sum2 = 0.0f;
  for (float ii = lamda11; ii <= lamda12; ii = static_cast<float>(static_cast<double>(ii) + 0.0001)) {
    const float p = (((ii * ii) * ii) * ii) * ii;
    const float x = temp7 / ii;
    const float e = expf(x) - 1.0f;
    sum2 = sum2 + temp6 / (p * e);
  }
  *countEle = ((temp8 * sum1) * power2) / sum2;
  *V3 = ((*countEle * VA) / fullPhoton) + Voff;
}

bool init(Model& m) {
  m.inputPicture = new (std::nothrow) char[4 * kFrame + 1];
  m.pConvertData = new (std::nothrow) float[kFrame + 1];
  m.pY16Data = new (std::nothrow) uint16_t[kFrame + 1];
  m.outputPicture = new (std::nothrow) char[2 * kFrame + 1];
  if (!m.inputPicture || !m.pConvertData || !m.pY16Data || !m.outputPicture) return false;
  std::memset(m.inputPicture, 0, 4 * kFrame);
  std::memset(m.pConvertData, 0, kFrame * sizeof(float));
  std::memset(m.pY16Data, 0, kFrame * sizeof(uint16_t));
  std::memset(m.outputPicture, 0, 2 * kFrame);
  return true;
}

void terminate(Model& m) {
  delete[] m.inputPicture;
  delete[] m.pConvertData;
  delete[] m.pY16Data;
  delete[] m.outputPicture;
  m = Model{};
}

void inputValues(Model& m, void* input, int32_t bytes) { std::memcpy(m.inputPicture, input, bytes); }

int32_t run(Model& m) {
  for (int32_t i = 0; i < kFrame; i++) {
    float v;
    std::memcpy(&v, m.inputPicture + 4 * i, 4);
    if (v < 0.0f) v = 0.0f;
    if (static_cast<double>(v) > palvex::kVoltageLimit) v = palvex::kVoltageLimitSingle;
    m.pConvertData[i] = static_cast<float>(static_cast<double>(v) / palvex::kVoltageLimit * palvex::kScaleFactor);
  }
  map_voltage_to_ad<palvex::kFullScaleModel>(m.pY16Data, m.pConvertData, palvex::kModelFullScaleVoltage, kFrame);
  Map16BitToGrey8(reinterpret_cast<uint8_t*>(m.outputPicture), m.pY16Data, kFrame, zentor::kModelBrightness,
                  zentor::kModelContrast);
  return 0;
}

void outputPicture(Model& m, char* pic, int32_t) { std::memcpy(pic, m.outputPicture, kFrame); }

}  // namespace baseline
