// Drives the plug-in's 13 hooks in any order the input describes, with
// arbitrary byte counts, list contents and lengths, including calls outside
// the documented order. The plug-in must never crash, overrun, leak or touch
// the host's lists beyond the documented effects.
//
// Every call is made from a caller floating-point environment the input
// chooses (rounding mode, FTZ, DAZ, exception masks and status flags): no
// call may trap, each must give that environment back exactly, and a frame
// step must give the bits it gives in the default environment.
//
// Input layout: 2 bytes caller MXCSR (control and status bits), then the
// stream of operations.
#include <fenv.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "IrModel.h"
#include "fuzz_stream.hpp"

namespace {

using fuzz::finding;
using fuzz::Stream;

// The host's environment for this input; the harness itself runs in the
// default one (FE_DFL_ENV: round to nearest, all exceptions masked).
constexpr uint32_t kDefaultMxcsr = 0x1F80;
uint32_t g_caller_mxcsr = kDefaultMxcsr;

// Makes `call` as a host in `mxcsr` would: the x87 unit gets the same
// rounding and exception masks (as fesetround and feenableexcept give a
// host), MXCSR exactly `mxcsr`. Afterwards the environment must be exactly
// as it was; the default is put back for the harness.
template <class Fn>
void as_host(uint32_t mxcsr, Fn call) {
  fesetenv(FE_DFL_ENV);
  fesetround(static_cast<int>((mxcsr >> 3) & 0xC00));
  feenableexcept(static_cast<int>(~(mxcsr >> 7) & FE_ALL_EXCEPT));
  _mm_setcsr(mxcsr);
  fenv_t before, after;
  fegetenv(&before);
  call();
  const uint32_t mxcsr_after = _mm_getcsr();
  fegetenv(&after);
  fesetenv(FE_DFL_ENV);
  if (mxcsr_after != mxcsr) finding("a call changed the caller's MXCSR");
  if (after.__control_word != before.__control_word || after.__status_word != before.__status_word)
    finding("a call changed the caller's x87 control or status word");
}

template <class Fn>
void as_host(Fn call) {
  as_host(g_caller_mxcsr, call);
}

int32_t byte_count(Stream& s) {
  switch (s.byte() % 8) {
    case 0: return 0;
    case 1: return IRMODEL_INPUT_FRAME_BYTES;
    case 2: return IRMODEL_INPUT_FRAME_BYTES + 1;
    case 3: return IRMODEL_INPUT_FRAME_BYTES + 2;
    case 4: return -1;
    case 5: return INT32_MIN;
    case 6: return INT32_MAX;
    default: return static_cast<int32_t>(s.u32());
  }
}

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same_com(const std::vector<MsgCom>& a, const std::vector<MsgCom>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].channel != b[i].channel || a[i].data != b[i].data) return false;
  }
  return true;
}

template <class T>
std::vector<T> plain_list(Stream& s) {
  std::vector<T> list(s.byte() % 9);
  for (T& rec : list) {
    for (size_t k = 0; k < sizeof(T); ++k) reinterpret_cast<uint8_t*>(&rec)[k] = s.byte();
  }
  return list;
}

std::vector<MsgCom> com_list(Stream& s) {
  std::vector<MsgCom> list(s.byte() % 6);
  for (MsgCom& rec : list) {
    rec.channel = s.u32();
    rec.data.resize(s.byte() % 40);
    for (uint8_t& b : rec.data) b = s.byte();
  }
  return list;
}

// Receiving hook: the callee gets a copy; the host's list must not change.
template <class T, class Hook, class Same>
void receive(Hook hook, std::vector<T> host, Same same) {
  const std::vector<T> before = host;
  std::vector<T> copy = host;  // by value: the host makes the copy, as a host does
  as_host([&] { hook(std::move(copy)); });
  if (!same(host, before)) finding("receiving hook changed the host's list");
}

// Sending hook: exactly one record appended, the rest unchanged.
template <class T, class Hook, class Same>
void send(Hook hook, std::vector<T>& host, Same same) {
  const std::vector<T> before = host;
  as_host([&] { hook(host); });
  if (host.size() != before.size() + 1) finding("sending hook did not append exactly one record");
  std::vector<T> prefix(host.begin(), host.end() - 1);
  if (!same(prefix, before)) finding("sending hook changed earlier records");
}

std::vector<uint8_t> g_source(IRMODEL_INPUT_FRAME_BYTES + 1);

}  // namespace

// The model's scaled and AD buffers (exported state).
extern "C" float* g_pConvertData;
extern "C" uint16_t* g_pY16Data;

namespace {

// The frame step in the host's environment, then again in the default one:
// the scaled buffer (as bits), the AD buffer and the grey frame must be
// the same.
void run_in_both_environments() {
  int32_t status = 0;
  as_host([&] { status = run(); });
  if (status != 0) finding("run returned non-zero");
  if (g_pConvertData == nullptr || g_pY16Data == nullptr) return;
  const size_t n = IRMODEL_FRAME_SAMPLES;
  const std::vector<float> scaled(g_pConvertData, g_pConvertData + n);
  const std::vector<uint16_t> ad(g_pY16Data, g_pY16Data + n);
  std::vector<char> grey(IRMODEL_OUTPUT_FRAME_BYTES, 0x5A), grey_default(IRMODEL_OUTPUT_FRAME_BYTES, 0x5A);
  as_host([&] { outputPicture(grey.data(), IRMODEL_OUTPUT_FRAME_BYTES); });
  as_host(kDefaultMxcsr, [&] { run(); });
  as_host(kDefaultMxcsr, [&] { outputPicture(grey_default.data(), IRMODEL_OUTPUT_FRAME_BYTES); });
  if (std::memcmp(scaled.data(), g_pConvertData, n * sizeof(float)) != 0 ||
      std::memcmp(ad.data(), g_pY16Data, n * sizeof(uint16_t)) != 0 || grey != grey_default)
    finding("the frame step gave other bits in the caller's floating-point environment");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream s(data, size);
  // Any control and status bits: flags 0-5, DAZ 6, masks 7-12, rounding
  // 13-14, FTZ 15.
  g_caller_mxcsr = s.byte();
  g_caller_mxcsr |= static_cast<uint32_t>(s.byte()) << 8;
  as_host([] { terminate_01(); });
  std::vector<Msg1553> out1553;
  std::vector<MsgCAN> outCan;
  std::vector<MsgCom> outCom;
  int ops = 0;
  while (!s.done() && ops++ < 64) {
    switch (s.byte() % 14) {
      case 0: {
        InitParam p{static_cast<int32_t>(s.u32()), nullptr};
        as_host([&] { init(p); });
        break;
      }
      case 1: {
        bool done = false;
        as_host([&] { done = terminate_01(); });
        if (!done) finding("terminate_01 returned false");
        break;
      }
      case 2: {
        const uint8_t fill = s.byte();
        std::memset(g_source.data(), fill, g_source.size());
        const uint32_t at = s.u32() % (g_source.size() - 4);
        const uint32_t word = s.u32();
        std::memcpy(g_source.data() + at, &word, 4);  // any float bit pattern
        void* input = s.byte() % 16 == 0 ? nullptr : g_source.data();
        const int32_t bytes = byte_count(s);
        as_host([&] { inputValues(input, bytes); });
        break;
      }
      case 3:
        run_in_both_environments();
        break;
      case 4: {
        std::vector<char> pic(IRMODEL_OUTPUT_FRAME_BYTES);
        char* out = s.byte() % 16 == 0 ? nullptr : pic.data();
        const int32_t bytes = byte_count(s);
        as_host([&] { outputPicture(out, bytes); });
        break;
      }
      case 5:
        receive<Msg1553>(inputBus1553, plain_list<Msg1553>(s), same_bytes<Msg1553>);
        break;
      case 6:
        receive<MsgCAN>(inputBusCAN, plain_list<MsgCAN>(s), same_bytes<MsgCAN>);
        break;
      case 7:
        receive<MsgCom>(inputCom, com_list(s), same_com);
        break;
      case 8: {
        char* pic = s.byte() % 2 ? nullptr : reinterpret_cast<char*>(g_source.data());
        const int32_t bytes = byte_count(s);
        as_host([&] { inputPicture(pic, bytes); });
        break;
      }
      case 9: {
        std::vector<uint8_t> buf(64, 0x77);
        void* out = s.byte() % 2 ? nullptr : buf.data();
        const int32_t bytes = byte_count(s);
        as_host([&] { outputValues(out, bytes); });
        for (uint8_t b : buf) {
          if (b != 0x77) finding("outputValues wrote to the host's buffer");
        }
        break;
      }
      case 10:
        send<Msg1553>(outputBus1553, out1553, same_bytes<Msg1553>);
        break;
      case 11:
        send<MsgCAN>(outputBusCAN, outCan, same_bytes<MsgCAN>);
        break;
      case 12:
        send<MsgCom>(outputBusCom, outCom, same_com);
        break;
      default: {
        // A host list grown by a sending hook and then handed back in.
        receive<MsgCom>(inputCom, outCom, same_com);
        break;
      }
    }
  }
  as_host([] { terminate_01(); });
  return 0;
}
