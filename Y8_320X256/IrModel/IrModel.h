// IrModel: the simulated infrared camera (320 x 256, 8-bit grey), as a model
// plug-in for a step-driven simulation host.
//
// This header declares the exchange records shared with the host, byte for
// byte (packed layouts are a binary interface), and the plug-in's exported
// functions for hosts that want type-checked binding. Host and plug-in must be
// built with the same compiler ABI and standard library: lists cross the
// boundary as std::vector, by value into the receiving hooks and by reference
// into the sending hooks.
//
// Order of calls: init; then per step inputValues, inputBus1553, inputBusCAN,
// inputCom, inputPicture, run, outputValues, outputBus1553, outputBusCAN,
// outputBusCom, outputPicture; terminate_01 last.
#ifndef IRMODEL_H
#define IRMODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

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
#define IRMODEL_FRAME_SAMPLES 81920                    // 320 x 256
#define IRMODEL_INPUT_FRAME_BYTES (IRMODEL_FRAME_SAMPLES * 4)  // float32 volts
#define IRMODEL_OUTPUT_FRAME_BYTES IRMODEL_FRAME_SAMPLES      // 8-bit grey

// Function types of the exported hooks, for binding by name with dlsym.
typedef bool IrModelInitFn(InitParam param);
typedef bool IrModelTerminateFn();
typedef void IrModelInputValuesFn(void* input, int32_t bytes);
typedef int32_t IrModelRunFn();
typedef void IrModelOutputPictureFn(char* pic, int32_t bytes);
typedef void IrModelInputBus1553Fn(std::vector<Msg1553> queue);
typedef void IrModelInputBusCANFn(std::vector<MsgCAN> queue);
typedef void IrModelInputComFn(std::vector<MsgCom> queue);
typedef void IrModelInputPictureFn(char* pic, int32_t bytes);
typedef void IrModelOutputValuesFn(void* output, int32_t bytes);
typedef void IrModelOutputBus1553Fn(std::vector<Msg1553>& queue);
typedef void IrModelOutputBusCANFn(std::vector<MsgCAN>& queue);
typedef void IrModelOutputBusComFn(std::vector<MsgCom>& queue);

extern "C" {

// Life cycle.
IRMODEL_API bool init(InitParam param);
IRMODEL_API bool terminate_01();

// Frame step.
IRMODEL_API void inputValues(void* input, int32_t bytes);
IRMODEL_API int32_t run();
IRMODEL_API void outputPicture(char* pic, int32_t bytes);

// Bus and auxiliary hooks.
IRMODEL_API void inputBus1553(std::vector<Msg1553> queue);
IRMODEL_API void inputBusCAN(std::vector<MsgCAN> queue);
IRMODEL_API void inputCom(std::vector<MsgCom> queue);
IRMODEL_API void inputPicture(char* pic, int32_t bytes);
IRMODEL_API void outputValues(void* output, int32_t bytes);
IRMODEL_API void outputBus1553(std::vector<Msg1553>& queue);
IRMODEL_API void outputBusCAN(std::vector<MsgCAN>& queue);
IRMODEL_API void outputBusCom(std::vector<MsgCom>& queue);

}  // extern "C"

#endif  // IRMODEL_H
