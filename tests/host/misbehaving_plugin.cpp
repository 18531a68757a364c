// A plug-in with the camera's host interface that breaks it on purpose, for
// simhost's own tests: run crashes on a frame that starts at 0 V, and
// outputBusCAN appends two records instead of one. Everything else behaves;
// it exports a linear SignalConvert so that simhost's scenes can drive it.
#include <csignal>
#include <cstring>

#include "IrModel.h"

namespace {
float g_first_sample = 1.0f;
}

extern "C" {

IRMODEL_API bool init(InitParam) { return true; }
IRMODEL_API bool terminate_01() { return true; }

IRMODEL_API void inputValues(void* input, int32_t bytes) {
  if (input != nullptr && bytes >= 4) std::memcpy(&g_first_sample, input, 4);
}

IRMODEL_API int32_t run() {
  if (g_first_sample == 0.0f) std::raise(SIGSEGV);
  return 0;
}

IRMODEL_API void outputPicture(char* pic, int32_t) { std::memset(pic, 7, IRMODEL_OUTPUT_FRAME_BYTES); }

IRMODEL_API void inputBus1553(std::vector<Msg1553>) {}
IRMODEL_API void inputBusCAN(std::vector<MsgCAN>) {}
IRMODEL_API void inputCom(std::vector<MsgCom>) {}
IRMODEL_API void inputPicture(char*, int32_t) {}
IRMODEL_API void outputValues(void*, int32_t) {}
IRMODEL_API void outputBus1553(std::vector<Msg1553>& queue) { queue.push_back(Msg1553{}); }
IRMODEL_API void outputBusCAN(std::vector<MsgCAN>& queue) {
  queue.push_back(MsgCAN{});
  queue.push_back(MsgCAN{});
}
IRMODEL_API void outputBusCom(std::vector<MsgCom>& queue) { queue.push_back(MsgCom{}); }

// A linear signal model, so simhost's scenes can drive this plug-in.
IRMODEL_API void SignalConvert(float power2, float Tint2, float* countEle, float* V3, float* eta2) {
  *eta2 = 0.5f;
  *countEle = power2 * Tint2 * 1.0e6f;
  *V3 = 0.76f + *countEle / 1000.0f;
}

}  // extern "C"
