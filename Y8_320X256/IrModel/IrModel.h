// IrModel: the simulated infrared camera (320 x 256, 8-bit grey), as a model
// plug-in for a step-driven simulation host.
//
// This header declares the exchange records shared with the host, byte for
// byte (packed layouts are a binary interface), and the plug-in's exported
// functions for hosts that want type-checked binding. Host and plug-in must be
// built with the same compiler ABI and standard library: lists cross the
// boundary as std::vector, by value into the receiving hooks and by reference
// into the sending hooks. The header needs C++17 or later.
//
// The release: ZENTOR_VERSION_MAJOR, _MINOR, _PATCH, ZENTOR_VERSION_NUMBER (to
// compare in #if) and ZENTOR_VERSION_STRING, from IrModelVersion.h.
//
// Order of calls: init; then per step inputValues, inputBus1553, inputBusCAN,
// inputCom, inputPicture, run, outputValues, outputBus1553, outputBusCAN,
// outputBusCom, outputPicture; terminate_01 last.
#ifndef IRMODEL_H
#define IRMODEL_H

// Said here, before the first construct an older standard would reject in
// its own words (_MSVC_LANG: MSVC's __cplusplus stays 199711L by default).
#if !defined(__cplusplus) || (__cplusplus < 201703L && (!defined(_MSVC_LANG) || _MSVC_LANG < 201703L))
#error "IrModel.h requires C++17 or later (-std=c++17)"
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

#include "IrModelVersion.h"

#if defined(__GNUC__)
#define IRMODEL_API __attribute__((visibility("default")))
#else
#define IRMODEL_API
#endif

#pragma pack(push, 1)

// MIL-STD-1553 command word: the whole word, or its four fields (terminal
// address in the top five bits).
typedef union BcCommondWord {
  uint16_t word;
  struct {
    uint16_t DataNum : 5;  // bits 0-4: data word count / mode code
    uint16_t SubAddr : 5;  // bits 5-9: subaddress / mode
    uint16_t TRFlag : 1;   // bit 10: transmit/receive
    uint16_t RTAddr : 5;   // bits 11-15: remote terminal address
  } bit;
} CommondWord;

// One 1553 message: 66 bytes.
typedef struct tagMsg1553 {
  CommondWord commond;
  uint16_t data[32];
} Msg1553;

// One CAN frame: 12 bytes, always 8 payload slots.
typedef struct tagMsgCan {
  uint32_t id;
  uint8_t data[8];
} MsgCAN;

// One serial-line message: 28 bytes; the byte list starts at offset 4.
typedef struct tagMsgCom {
  uint32_t channel;
  std::vector<uint8_t> data;
} MsgCom;

// Set-up record handed to init: 12 bytes. The model reads neither field.
typedef struct InitParam {
  int32_t id;
  char* dir;
} InitParam;

#pragma pack(pop)

static_assert(sizeof(CommondWord) == 2, "CommondWord is 16 bits");
static_assert(sizeof(Msg1553) == 66, "Msg1553 is 66 bytes");
static_assert(offsetof(Msg1553, data) == 2, "Msg1553::data at offset 2");
static_assert(sizeof(MsgCAN) == 12, "MsgCAN is 12 bytes");
static_assert(offsetof(MsgCAN, data) == 4, "MsgCAN::data at offset 4");
static_assert(sizeof(MsgCom) == 28, "MsgCom is 28 bytes");
static_assert(offsetof(MsgCom, data) == 4, "MsgCom::data at offset 4");
static_assert(sizeof(InitParam) == 12, "InitParam is 12 bytes");
static_assert(offsetof(InitParam, dir) == 4, "InitParam::dir at offset 4");

// Frame geometry.
#define IRMODEL_FRAME_WIDTH 320   // columns
#define IRMODEL_FRAME_HEIGHT 256  // rows
#define IRMODEL_FRAME_SAMPLES (IRMODEL_FRAME_WIDTH * IRMODEL_FRAME_HEIGHT)  // 81,920, one flat sequence
#define IRMODEL_INPUT_FRAME_BYTES (IRMODEL_FRAME_SAMPLES * 4)  // float32 volts
#define IRMODEL_OUTPUT_FRAME_BYTES IRMODEL_FRAME_SAMPLES      // 8-bit grey

// Model state: one byte buffer owned by the model, as the plug-in exports it
// in g_inputPicture and g_outputPicture (12 bytes, the count right after the
// pointer): its start address (null while no buffer is held) and a byte
// count recorded with it.
#pragma pack(push, 1)
typedef struct PictureInfo {
  char* pPicture;
  int32_t nSize;
} PictureInfo;
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == 12, "PictureInfo is 12 bytes");
static_assert(offsetof(PictureInfo, nSize) == 8, "PictureInfo::nSize right after the pointer");

// The host interface, written once: the thirteen hooks in the order of a
// host's calls (init; per step the input hooks, run, the output hooks;
// terminate_01 last). X(result, name, parameters, function type) for each.
// Everything below that names the hooks is produced from this list: their
// function types, their declarations, IrModelHooks and its binder
// (IrModelHooks.h) and kIrModelHookNames; the plug-in's version script
// (zentor.map) is checked against it by a test.
#define IRMODEL_HOOKS(X)                                                        \
  X(bool, init, (InitParam param), IrModelInitFn)                               \
  X(void, inputValues, (void* input, int32_t bytes), IrModelInputValuesFn)      \
  X(void, inputBus1553, (std::vector<Msg1553> queue), IrModelInputBus1553Fn)    \
  X(void, inputBusCAN, (std::vector<MsgCAN> queue), IrModelInputBusCANFn)       \
  X(void, inputCom, (std::vector<MsgCom> queue), IrModelInputComFn)             \
  X(void, inputPicture, (char* pic, int32_t bytes), IrModelInputPictureFn)      \
  X(int32_t, run, (), IrModelRunFn)                                             \
  X(void, outputValues, (void* output, int32_t bytes), IrModelOutputValuesFn)   \
  X(void, outputBus1553, (std::vector<Msg1553> & queue), IrModelOutputBus1553Fn) \
  X(void, outputBusCAN, (std::vector<MsgCAN> & queue), IrModelOutputBusCANFn)   \
  X(void, outputBusCom, (std::vector<MsgCom> & queue), IrModelOutputBusComFn)   \
  X(void, outputPicture, (char* pic, int32_t bytes), IrModelOutputPictureFn)    \
  X(bool, terminate_01, (), IrModelTerminateFn)

// This model's own exports beyond the host interface: its state and its
// copies of the conversion routines. A host needs none of them; they are
// listed for the version script and for conformance reports. g_bInit turns
// true at the first successful init and stays true: terminate_01 leaves it
// set.
#define IRMODEL_MODEL_STATE(X)         \
  X(PictureInfo, g_inputPicture)       \
  X(PictureInfo, g_outputPicture)      \
  X(float*, g_pConvertData)            \
  X(uint16_t*, g_pY16Data)             \
  X(bool, g_bInit)
#define IRMODEL_MODEL_ROUTINES(X) X(SignalConvert) X(MapVotageToAD) X(Map16BitToGrey8)

// Function types of the hooks, for binding by name with dlsym.
#define IRMODEL_HOOK_TYPE_(result, name, params, type) typedef result type params;
IRMODEL_HOOKS(IRMODEL_HOOK_TYPE_)
#undef IRMODEL_HOOK_TYPE_

// The hooks' names, in the order of the list.
#define IRMODEL_HOOK_NAME_(result, name, params, type) #name,
inline constexpr const char* kIrModelHookNames[] = {IRMODEL_HOOKS(IRMODEL_HOOK_NAME_)};
#undef IRMODEL_HOOK_NAME_

#define IRMODEL_STATE_NAME_(type, name) #name,
inline constexpr const char* kIrModelStateNames[] = {IRMODEL_MODEL_STATE(IRMODEL_STATE_NAME_)};
#undef IRMODEL_STATE_NAME_
#define IRMODEL_ROUTINE_NAME_(name) #name,
inline constexpr const char* kIrModelRoutineNames[] = {IRMODEL_MODEL_ROUTINES(IRMODEL_ROUTINE_NAME_)};
#undef IRMODEL_ROUTINE_NAME_

// Declarations of the hooks (C linkage, exported by the plug-in).
extern "C" {
#define IRMODEL_HOOK_DECLARATION_(result, name, params, type) IRMODEL_API result name params;
IRMODEL_HOOKS(IRMODEL_HOOK_DECLARATION_)
#undef IRMODEL_HOOK_DECLARATION_
}  // extern "C"

#endif  // IRMODEL_H
