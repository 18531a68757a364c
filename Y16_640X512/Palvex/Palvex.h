/*
 * Palvex: the infrared camera's signal conversions.
 *
 * Three stateless routines with C linkage, usable from C and C++:
 *   SignalConvert    detector signal model: photo-electrons and output voltage
 *                    from optical power and integration time (0.77-0.94 um band);
 *   MapVotageToAD    voltages to 16-bit AD codes (full-scale factor 65536.0 in
 *                    libPalvex, 16383.0 in the model plug-in's own copy);
 *   Map16BitToGrey8  16-bit codes to 8-bit grey, stretched between the 5 % points
 *                    of their histogram.
 *
 * None of them keeps state; they may be called from any thread.
 * Map16BitToGrey8 needs up to 256 KiB of stack on the calling thread.
 *
 * The release: PALVEX_VERSION_MAJOR, _MINOR, _PATCH, PALVEX_VERSION_NUMBER
 * (to compare in #if) and PALVEX_VERSION_STRING, from PalvexVersion.h.
 */
#ifndef PALVEX_H
#define PALVEX_H

#include <stdint.h>

#include "PalvexVersion.h"

#if defined(__GNUC__)
#define PALVEX_API __attribute__((visibility("default")))
#else
#define PALVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Photo-electron count (*countEle), output voltage (*V3) and the band's
 * photon-to-electron factor (*eta2) for optical power power2 and integration
 * time Tint2. Writes *eta2, *countEle, *V3 in that order; a null output
 * pointer is skipped. */
PALVEX_API void SignalConvert(float power2, float Tint2, float* countEle, float* V3, float* eta2);

/* pAD[i] = low 16 bits of trunc((pVoltage[i] / fMaxVoltage) * F) for i in
 * [0, nSize), F the deliverable's full-scale factor; a NaN or out-of-int32
 * product gives code 0. Nothing happens for nSize <= 0 or a null pointer. */
PALVEX_API void MapVotageToAD(uint16_t* pAD, float* pVoltage, float fMaxVoltage, int32_t nSize);

/* Percentile stretch of nDataLen 16-bit codes into 8-bit grey.
 * nBrightness and nContrast are percentages, limited to 0..100.
 * Nothing happens for null pointers or nDataLen <= 0. */
PALVEX_API void Map16BitToGrey8(uint8_t* pby8BitData, uint16_t* psh16BitData, int32_t nDataLen,
                                int32_t nBrightness, int32_t nContrast);

#ifdef __cplusplus
}
#endif

#endif /* PALVEX_H */
