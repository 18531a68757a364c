// Drives the plug-in's 13 hooks in any order the input describes, with
// arbitrary byte counts, list contents and lengths, including calls outside
// the documented order. The plug-in must never crash, overrun, leak or touch
// the host's lists beyond the documented effects.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "IrModel.h"

namespace {

// Reads the fuzzer's bytes as a stream of small values.
struct Stream {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t u32() { return byte() | (byte() << 8) | (byte() << 16) | (static_cast<uint32_t>(byte()) << 24); }
  bool done() const { return n == 0; }
};

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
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
  hook(host);  // by value: the copy is made here, as a host does
  if (!same(host, before)) finding("receiving hook changed the host's list");
}

// Sending hook: exactly one record appended, the rest unchanged.
template <class T, class Hook, class Same>
void send(Hook hook, std::vector<T>& host, Same same) {
  const std::vector<T> before = host;
  hook(host);
  if (host.size() != before.size() + 1) finding("sending hook did not append exactly one record");
  std::vector<T> prefix(host.begin(), host.end() - 1);
  if (!same(prefix, before)) finding("sending hook changed earlier records");
}

std::vector<uint8_t> g_source(IRMODEL_INPUT_FRAME_BYTES + 1);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream s{data, size};
  terminate_01();
  std::vector<Msg1553> out1553;
  std::vector<MsgCAN> outCan;
  std::vector<MsgCom> outCom;
  int ops = 0;
  while (!s.done() && ops++ < 64) {
    switch (s.byte() % 14) {
      case 0: {
        InitParam p{static_cast<int32_t>(s.u32()), nullptr};
        init(p);
        break;
      }
      case 1:
        if (!terminate_01()) finding("terminate_01 returned false");
        break;
      case 2: {
        const uint8_t fill = s.byte();
        std::memset(g_source.data(), fill, g_source.size());
        const uint32_t at = s.u32() % (g_source.size() - 4);
        const uint32_t word = s.u32();
        std::memcpy(g_source.data() + at, &word, 4);  // any float bit pattern
        inputValues(s.byte() % 16 == 0 ? nullptr : g_source.data(), byte_count(s));
        break;
      }
      case 3:
        if (run() != 0) finding("run returned non-zero");
        break;
      case 4: {
        std::vector<char> pic(IRMODEL_OUTPUT_FRAME_BYTES);
        outputPicture(s.byte() % 16 == 0 ? nullptr : pic.data(), byte_count(s));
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
      case 8:
        inputPicture(s.byte() % 2 ? nullptr : reinterpret_cast<char*>(g_source.data()), byte_count(s));
        break;
      case 9: {
        std::vector<uint8_t> buf(64, 0x77);
        outputValues(s.byte() % 2 ? nullptr : buf.data(), byte_count(s));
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
  terminate_01();
  return 0;
}
