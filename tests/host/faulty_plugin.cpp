// Plug-ins with one fault each, for simhost's own tests. Apart from its
// fault, each keeps the host interface: its frames come from the model's own
// frame step, its bus hooks keep their contract. FAULTY_PLUGIN_FAULT names
// the fault (one library per name, libsimhost_faulty_<name>.so):
//   thresholds            run makes each sample 255 or 0 against the middle
//                         of the frame's range (a constant frame gives 128)
//                         instead of stretching between the 5 % points
//   run_returns_minus_one run returns -1
//   crashes_on_step_4     the 4th run since loading raises SIGSEGV
//   constructor_hangs     loading never ends: a constructor waits for ever
//   constructor_crashes   a constructor raises SIGSEGV
//   constructor_exits     a constructor calls exit(0)
//   init_hangs            init never returns
//   run_hangs_on_step_3   the 3rd run never returns
//   run_exits_on_step_3   the 3rd run calls exit(0)
//   run_quits_on_step_3   the 3rd run calls _exit(0): no exit handler runs
//   run_aborts_on_step_3  the 3rd run calls abort()
//   run_kills_itself_on_step_3  the 3rd run raises SIGKILL
//   run_spins_deaf_on_step_3    the 3rd run blocks every signal and spins
//   run_prints            every run prints a line on standard output
//   wrong_after_step_9    from the 10th run on, byte 0 of the frame is off by one
//   init_changes_fp_control  init sets flush-to-zero, denormals-are-zero and
//                         rounding toward zero (x86-64; elsewhere rounding
//                         toward zero) and leaves them
//   leaks_memory          every run keeps 8 MiB more, written to
//   leaks_descriptor      every run opens /dev/null and keeps it open
//   init_takes_600_ms     init sleeps 0.6 s
//   run_forks_a_lingering_child  the first run forks a process that sleeps
//                         5 s, holding every descriptor the plug-in's
//                         process has open
// A plug-in about to hang first creates the file that FAULTY_PLUGIN_MARK
// names in the environment, if it is set, so a test knows it hangs.
#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include <unistd.h>

#include "IrModel.h"
#include "frame_step.hpp"

namespace {

constexpr std::string_view kFault = FAULTY_PLUGIN_FAULT;

unsigned char g_input[IRMODEL_INPUT_FRAME_BYTES + 1];
float g_scaled[IRMODEL_FRAME_SAMPLES];
uint16_t g_ad[IRMODEL_FRAME_SAMPLES];
uint8_t g_grey[IRMODEL_FRAME_SAMPLES];
int g_runs = 0;  // run calls since loading
void* volatile g_kept = nullptr;  // the last block leaks_memory keeps

[[noreturn]] void hang() {
  if (const char* mark = std::getenv("FAULTY_PLUGIN_MARK")) ::close(::open(mark, O_WRONLY | O_CREAT, 0644));
  for (;;) ::pause();
}

// Blocks every signal it may and never returns.
[[noreturn]] void spin_deaf() {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  if (const char* mark = std::getenv("FAULTY_PLUGIN_MARK")) ::close(::open(mark, O_WRONLY | O_CREAT, 0644));
  for (volatile unsigned long spins = 0;; spins = spins + 1) {
  }
}

// 255 at or above the middle of the frame's range, 0 below; 128 everywhere
// for a constant frame.
void threshold() {
  float volts[IRMODEL_FRAME_SAMPLES];
  std::memcpy(volts, g_input, sizeof volts);
  float low = INFINITY, high = -INFINITY;
  for (float v : volts) {
    if (v < low) low = v;
    if (v > high) high = v;
  }
  const float middle = low / 2 + high / 2;
  for (int i = 0; i < IRMODEL_FRAME_SAMPLES; ++i) {
    g_grey[i] = low == high ? 128 : volts[i] >= middle ? 255 : 0;
  }
}

__attribute__((constructor)) void on_load() {
  if constexpr (kFault == "constructor_hangs") hang();
  if constexpr (kFault == "constructor_crashes") std::raise(SIGSEGV);
  if constexpr (kFault == "constructor_exits") std::exit(0);
}

}  // namespace

extern "C" {

IRMODEL_API bool init(InitParam) {
  if constexpr (kFault == "init_hangs") hang();
  if constexpr (kFault == "init_takes_600_ms") ::usleep(600000);
  if constexpr (kFault == "init_changes_fp_control") {
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8000 | 0x0040 | 0x6000);  // FTZ, DAZ, round toward zero
#else
    std::fesetround(FE_TOWARDZERO);
#endif
  }
  std::memset(g_input, 0, sizeof g_input);
  std::memset(g_grey, 0, sizeof g_grey);
  return true;
}

IRMODEL_API bool terminate_01() { return true; }

IRMODEL_API void inputValues(void* input, int32_t bytes) {
  std::memcpy(g_input, input, static_cast<std::size_t>(bytes));
}

IRMODEL_API int32_t run() {
  ++g_runs;
  if constexpr (kFault == "crashes_on_step_4") {
    if (g_runs == 4) std::raise(SIGSEGV);
  }
  if constexpr (kFault == "run_hangs_on_step_3") {
    if (g_runs == 3) hang();
  }
  if constexpr (kFault == "run_exits_on_step_3") {
    if (g_runs == 3) std::exit(0);
  }
  if constexpr (kFault == "run_quits_on_step_3") {
    if (g_runs == 3) ::_exit(0);
  }
  if constexpr (kFault == "run_aborts_on_step_3") {
    if (g_runs == 3) std::abort();
  }
  if constexpr (kFault == "run_kills_itself_on_step_3") {
    if (g_runs == 3) std::raise(SIGKILL);
  }
  if constexpr (kFault == "run_spins_deaf_on_step_3") {
    if (g_runs == 3) spin_deaf();
  }
  if constexpr (kFault == "run_prints") {
    std::printf("run %d of the plug-in\n", g_runs);
    std::fflush(stdout);
  }
  if constexpr (kFault == "leaks_memory") {
    const std::size_t bytes = std::size_t{8} << 20;
    char* kept = static_cast<char*>(std::malloc(bytes));
    for (std::size_t i = 0; i < bytes; i += 4096) kept[i] = 1;  // every page resident
    g_kept = kept;
  }
  if constexpr (kFault == "leaks_descriptor") ::open("/dev/null", O_RDONLY);
  if constexpr (kFault == "run_forks_a_lingering_child") {
    if (g_runs == 1 && ::fork() == 0) {
      ::sleep(5);
      ::_exit(0);
    }
  }
  if constexpr (kFault == "thresholds") {
    threshold();
  } else {
    zentor::frame_step(nullptr, g_input, nullptr, g_scaled, g_ad, g_grey);
  }
  if constexpr (kFault == "wrong_after_step_9") {
    if (g_runs > 9) g_grey[0] = static_cast<uint8_t>(g_grey[0] + 1);
  }
  return kFault == "run_returns_minus_one" ? -1 : 0;
}

IRMODEL_API void outputPicture(char* pic, int32_t) { std::memcpy(pic, g_grey, sizeof g_grey); }

IRMODEL_API void inputBus1553(std::vector<Msg1553>) {}
IRMODEL_API void inputBusCAN(std::vector<MsgCAN>) {}
IRMODEL_API void inputCom(std::vector<MsgCom>) {}
IRMODEL_API void inputPicture(char*, int32_t) {}
IRMODEL_API void outputValues(void*, int32_t) {}
IRMODEL_API void outputBus1553(std::vector<Msg1553>& queue) { queue.push_back(Msg1553{}); }
IRMODEL_API void outputBusCAN(std::vector<MsgCAN>& queue) { queue.push_back(MsgCAN{}); }
IRMODEL_API void outputBusCom(std::vector<MsgCom>& queue) { queue.push_back(MsgCom{}); }

}  // extern "C"
