// A plug-in with the camera's host interface that breaks it on purpose, for
// simhost's own tests: run crashes on a frame that starts at 0 V, and
// outputBusCAN appends two records instead of one. Everything else behaves;
// it exports a linear SignalConvert so that simhost's scenes can drive it.
//
// With MISBEHAVING_PLUGIN_HANG=FILE in the environment, terminate_01 hangs
// instead: it starts a second process, each writes its process id as a line
// to FILE, and both wait for ever, deaf to SIGINT, SIGTERM and SIGHUP.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "IrModel.h"

namespace {
float g_first_sample = 1.0f;

void note_pid(const char* file) {
  if (std::FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%ld\n", static_cast<long>(::getpid()));
    std::fclose(f);
  }
}

[[noreturn]] void hang(const char* file) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_IGN);
  ::fork();  // both processes go on alike
  note_pid(file);
  for (;;) ::pause();
}
}  // namespace

extern "C" {

IRMODEL_API bool init(InitParam) { return true; }
IRMODEL_API bool terminate_01() {
  if (const char* file = std::getenv("MISBEHAVING_PLUGIN_HANG")) hang(file);
  return true;
}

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
