// The camera model: its state (four frame buffers and a flag), the life cycle,
// the frame step and the bus hooks exported to the simulation host.
#include "IrModel.h"

#include <cstring>
#include <new>

#include "frame_step.hpp"

namespace {

// Capacities: one element more than init clears.
constexpr int32_t kInputBytes = IRMODEL_INPUT_FRAME_BYTES + 1;         // 327,681
constexpr int32_t kConvertFloats = IRMODEL_FRAME_SAMPLES + 1;         // 81,921
constexpr int32_t kAdCodes = IRMODEL_FRAME_SAMPLES + 1;               // 81,921
constexpr int32_t kOutputBytes = 2 * IRMODEL_OUTPUT_FRAME_BYTES + 1;  // 163,841

}  // namespace

// Model state: one instance per process, zero at load (null pointers, zero
// counts, false), defined from the header's list of the model's state.
extern "C" {
#define IRMODEL_STATE_DEFINITION_(type, name) IRMODEL_API type name{};
IRMODEL_MODEL_STATE(IRMODEL_STATE_DEFINITION_)
#undef IRMODEL_STATE_DEFINITION_
}

namespace {

// Array allocation that reports failure as null instead of throwing.
template <class T>
T* obtain(int32_t count) noexcept {
  try {
    return new T[count];
  } catch (...) {
    return nullptr;
  }
}

template <class T>
void release(T*& p) noexcept {
  delete[] p;
  p = nullptr;
}

// Releases every buffer held, in the order input, scaled, AD, output.
void release_all() noexcept {
  if (g_inputPicture.pPicture != nullptr) {
    release(g_inputPicture.pPicture);
    g_inputPicture.nSize = 0;
  }
  if (g_pConvertData != nullptr) release(g_pConvertData);
  if (g_pY16Data != nullptr) release(g_pY16Data);
  if (g_outputPicture.pPicture != nullptr) {
    release(g_outputPicture.pPicture);
    g_outputPicture.nSize = 0;
  }
}

bool frame_buffers_held() noexcept {
  return g_inputPicture.pPicture != nullptr && g_pConvertData != nullptr && g_pY16Data != nullptr &&
         g_outputPicture.pPicture != nullptr;
}

}  // namespace

extern "C" {

// ---- Life cycle --------------------------------------------------------------

IRMODEL_API bool init(InitParam /*param*/) {
  // A second init while buffers are held would leak them: start from empty.
  release_all();

  g_inputPicture.pPicture = obtain<char>(kInputBytes);
  if (g_inputPicture.pPicture == nullptr) return false;

  g_pConvertData = obtain<float>(kConvertFloats);
  if (g_pConvertData == nullptr) {
    release_all();
    return false;
  }
  std::memset(g_pConvertData, 0, sizeof(float) * IRMODEL_FRAME_SAMPLES);

  g_pY16Data = obtain<uint16_t>(kAdCodes);
  if (g_pY16Data == nullptr) {
    release_all();
    return false;
  }
  std::memset(g_pY16Data, 0, sizeof(uint16_t) * IRMODEL_FRAME_SAMPLES);

  std::memset(g_inputPicture.pPicture, 0, IRMODEL_INPUT_FRAME_BYTES);
  g_inputPicture.nSize = 0;

  g_outputPicture.pPicture = obtain<char>(kOutputBytes);
  if (g_outputPicture.pPicture == nullptr) {
    // Scaled and AD buffers stay held until terminate_01.
    release(g_inputPicture.pPicture);
    g_inputPicture.nSize = 0;
    return false;
  }
  std::memset(g_outputPicture.pPicture, 0, 2 * IRMODEL_OUTPUT_FRAME_BYTES);
  g_outputPicture.nSize = 0;

  g_bInit = true;
  return true;
}

// Releases whatever is held and returns true, in any state and any number of
// times. It leaves g_bInit as it is: once an init has succeeded the flag stays
// set until the library is unloaded, as documented (nothing reads it).
IRMODEL_API bool terminate_01() {
  release_all();
  return true;
}

// ---- Frame step ---------------------------------------------------------------

IRMODEL_API void inputValues(void* input, int32_t bytes) {
  if (g_inputPicture.pPicture == nullptr) return;
  int32_t n = bytes;
  if (n < 0 || input == nullptr) n = 0;
  if (n > kInputBytes) n = kInputBytes;
  if (n > 0) std::memcpy(g_inputPicture.pPicture, input, static_cast<size_t>(n));
  g_inputPicture.nSize = n;
}

IRMODEL_API int32_t run() {
  if (!frame_buffers_held()) return 0;
  zentor::frame_step(nullptr, reinterpret_cast<const unsigned char*>(g_inputPicture.pPicture), nullptr,
                     g_pConvertData, g_pY16Data, reinterpret_cast<uint8_t*>(g_outputPicture.pPicture));
  return 0;
}

IRMODEL_API void outputPicture(char* pic, int32_t /*bytes*/) {
  if (g_outputPicture.pPicture == nullptr || pic == nullptr) return;
  std::memcpy(pic, g_outputPicture.pPicture, IRMODEL_OUTPUT_FRAME_BYTES);
}

// ---- Bus and auxiliary hooks ------------------------------------------------------

IRMODEL_API void inputBus1553(std::vector<Msg1553> queue) {
  for (size_t i = 0; i < queue.size(); ++i) {
    Msg1553 msg = queue.at(i);
    (void)msg;
  }
}

IRMODEL_API void inputBusCAN(std::vector<MsgCAN> queue) {
  for (size_t i = 0; i < queue.size(); ++i) {
    MsgCAN msg = queue.at(i);
    (void)msg;
  }
}

IRMODEL_API void inputCom(std::vector<MsgCom> queue) {
  for (size_t i = 0; i < queue.size(); ++i) {
    MsgCom msg = queue.at(i);
    (void)msg;
  }
}

IRMODEL_API void inputPicture(char* /*pic*/, int32_t /*bytes*/) {}

IRMODEL_API void outputValues(void* /*output*/, int32_t /*bytes*/) {}

// The appended records carry no information; they are zero-filled so the host
// never receives indeterminate bytes.
IRMODEL_API void outputBus1553(std::vector<Msg1553>& queue) {
  Msg1553 msg{};
  queue.push_back(msg);
}

IRMODEL_API void outputBusCAN(std::vector<MsgCAN>& queue) {
  MsgCAN msg{};
  queue.push_back(msg);
}

IRMODEL_API void outputBusCom(std::vector<MsgCom>& queue) {
  MsgCom msg{};
  queue.push_back(msg);
}

}  // extern "C"
