// The baseline of the benchmarks: a straightforward scalar transliteration
// of the three conversion routines and of the frame step, compiled -O2 for
// plain x86-64 (no -m flags), against which the libraries are timed.
#pragma once

#include <cstdint>

namespace baseline {

void MapVoltageToAD65536(uint16_t* pAD, float* pVoltage, float fMaxVoltage, int32_t nSize);
void Map16BitToGrey8(uint8_t* pby8BitData, uint16_t* psh16BitData, int32_t nDataLen, int32_t nBrightness,
                     int32_t nContrast);
void SignalConvert(float power2, float Tint2, float* countEle, float* V3, float* eta2);

// The model's buffers and its three frame operations.
struct Model {
  char* inputPicture;   // 327,681 bytes
  float* pConvertData;  // 81,921 floats
  uint16_t* pY16Data;   // 81,921 codes
  char* outputPicture;  // 163,841 bytes
};
bool init(Model& m);
void terminate(Model& m);
void inputValues(Model& m, void* input, int32_t bytes);
int32_t run(Model& m);
void outputPicture(Model& m, char* pic, int32_t bytes);

}  // namespace baseline
