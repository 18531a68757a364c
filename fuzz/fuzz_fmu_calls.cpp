// Drives the camera FMU's FMI 3.0 functions in any order the input describes,
// with arbitrary arguments: instances live, freed and bogus, value references
// known and unknown, counts of every size, steps from the instance's time
// and from anywhere, step sizes of every kind, stop times, FMU
// states of this instance, of another, freed and bogus, serialized bytes
// intact, cut and corrupted. The FMU must never crash, overrun or leak, and
// a live instance with logging on logs exactly one line for each fmi3Error
// and none for fmi3OK.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define ZENTOR_FMI3_DECLARE_FUNCTIONS
#include "fmi3_api.h"
#include "fuzz_stream.hpp"
#include "model.hpp"

namespace {

using zentor_fmu::kFrameElements;
using zentor_fmu::kInstantiationToken;

using fuzz::finding;
using fuzz::Stream;

size_t log_lines = 0;

void count_line(fmi3InstanceEnvironment, fmi3Status, fmi3String category, fmi3String message) {
  if (category == nullptr || message == nullptr || message[0] == '\0') finding("empty log line");
  ++log_lines;
}

double any_double(Stream& s) {
  switch (s.byte() % 8) {
    case 0: return 0.0;
    case 1: return 1.0;
    case 2: return -1.0;
    case 3: return 1e-9;
    case 4: return std::nan("");
    case 5: return INFINITY;
    case 6: return 1e300;
    default: {
      const uint64_t bits = s.u64();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
  }
}

size_t any_count(Stream& s) {
  switch (s.byte() % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return kFrameElements - 1;
    case 4: return kFrameElements;
    case 5: return kFrameElements + 1;
    case 6: return 2 * kFrameElements;
    default: return s.byte() % 4;
  }
}

fmi3ValueReference any_vr(Stream& s) {
  const uint8_t b = s.byte();
  return b < 240 ? b % 8 : s.u32();
}

// Room for any count any_count gives, of the widest type.
constexpr size_t kRoom = 2 * kFrameElements + 2;
std::vector<uint64_t> values(kRoom);
std::vector<size_t> sizes(kRoom);
std::vector<fmi3Binary> binaries(kRoom);
std::vector<fmi3String> strings(kRoom);
std::vector<fmi3Byte> serialized;

struct Slot {
  fmi3Instance instance = nullptr;
  bool live = false;
  bool callback = false;  // instantiated with a log callback
  bool logging = false;   // lines are expected: logging on and a callback
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream s(data, size);
  Slot slots[3];
  fmi3FMUState states[4] = {};
  long bogus[8] = {};
  int ops = 0;
  while (!s.done() && ops++ < 48) {
    Slot& slot = slots[s.byte() % 3];
    // The instance argument: mostly the slot's, sometimes null or bogus.
    const uint8_t which = s.byte();
    const fmi3Instance inst = which < 230 ? slot.instance : (which < 243 ? nullptr : static_cast<void*>(bogus));
    const bool checked = which < 230 && slot.live && slot.logging;
    const size_t lines_before = log_lines;
    fmi3Status status = fmi3OK;
    bool returns_status = true;
    fmi3FMUState& state = states[s.byte() % 4];
    switch (s.byte() % 18) {
      case 0: {
        if (slot.live) fmi3FreeInstance(slot.instance);
        const uint8_t how = s.byte();
        char token[64];
        std::snprintf(token, sizeof token, "%s", kInstantiationToken);
        if (how % 7 == 6) token[s.byte() % 38] ^= 1;
        const fmi3ValueReference wanted = 2;
        const bool on = s.byte() % 4 != 0;
        slot.callback = s.byte() % 8 != 0;
        slot.instance = fmi3InstantiateCoSimulation(how % 11 == 10 ? nullptr : "fuzz", token, nullptr, false, on,
                                                    how % 13 == 12, false, &wanted, how % 17 == 16, nullptr,
                                                    slot.callback ? count_line : nullptr, nullptr);
        slot.live = slot.instance != nullptr;
        slot.logging = slot.live && on && slot.callback;
        // A dangling pointer kept in another slot may now name this instance.
        for (Slot& other : slots) {
          if (&other != &slot && !other.live && other.instance == slot.instance) other.instance = nullptr;
        }
        returns_status = false;
        break;
      }
      case 1:
        fmi3FreeInstance(inst);
        if (inst == slot.instance) slot.live = false;  // the pointer stays, dangling
        returns_status = false;
        break;
      case 2:
        status = fmi3EnterInitializationMode(inst, s.byte() & 1, any_double(s), any_double(s), s.byte() & 1,
                                             any_double(s));
        break;
      case 3: status = fmi3ExitInitializationMode(inst); break;
      case 4: status = s.byte() & 1 ? fmi3Terminate(inst) : fmi3Reset(inst); break;
      case 5: {
        const uint32_t word = s.u32();
        std::memset(values.data(), s.byte(), kRoom * sizeof(uint64_t));
        std::memcpy(reinterpret_cast<uint8_t*>(values.data()) + s.u32() % (kRoom * 8 - 4), &word, 4);
        fmi3ValueReference vrs[3] = {any_vr(s), any_vr(s), any_vr(s)};
        const size_t nvr = s.byte() % 4, n = any_count(s);
        const void* v = s.byte() % 16 ? values.data() : nullptr;
        switch (s.byte() % 5) {
          case 0: status = fmi3SetFloat32(inst, vrs, nvr, static_cast<const float*>(v), n); break;
          case 1: status = fmi3SetInt32(inst, vrs, nvr, static_cast<const int32_t*>(v), n); break;
          case 2: status = fmi3SetUInt8(inst, vrs, nvr, static_cast<const uint8_t*>(v), n); break;
          case 3: status = fmi3SetUInt16(inst, vrs, nvr, static_cast<const uint16_t*>(v), n); break;
          default: status = fmi3SetFloat64(inst, vrs, nvr, static_cast<const double*>(v), n); break;
        }
        break;
      }
      case 6: {
        fmi3ValueReference vrs[3] = {any_vr(s), any_vr(s), any_vr(s)};
        const size_t nvr = s.byte() % 4, n = any_count(s);
        void* v = s.byte() % 16 ? values.data() : nullptr;
        switch (s.byte() % 5) {
          case 0: status = fmi3GetFloat32(inst, vrs, nvr, static_cast<float*>(v), n); break;
          case 1: status = fmi3GetInt32(inst, vrs, nvr, static_cast<int32_t*>(v), n); break;
          case 2: status = fmi3GetUInt8(inst, vrs, nvr, static_cast<uint8_t*>(v), n); break;
          case 3: status = fmi3GetUInt16(inst, vrs, nvr, static_cast<uint16_t*>(v), n); break;
          default: status = fmi3GetFloat64(inst, vrs, nvr, static_cast<double*>(v), n); break;
        }
        break;
      }
      case 7: {
        // Types the model has no variables of.
        fmi3ValueReference vr = any_vr(s);
        const size_t nvr = s.byte() % 2, n = s.byte() % 3;
        switch (s.byte() % 8) {
          case 0: status = fmi3GetInt8(inst, &vr, nvr, reinterpret_cast<int8_t*>(values.data()), n); break;
          case 1: status = fmi3SetBoolean(inst, &vr, nvr, reinterpret_cast<const bool*>(values.data()), n); break;
          case 2: status = fmi3GetString(inst, &vr, nvr, strings.data(), n); break;
          case 3: status = fmi3SetString(inst, &vr, nvr, strings.data(), n); break;
          case 4: status = fmi3GetBinary(inst, &vr, nvr, sizes.data(), binaries.data(), n); break;
          case 5: status = fmi3SetBinary(inst, &vr, nvr, sizes.data(), binaries.data(), n); break;
          case 6: status = fmi3GetClock(inst, &vr, nvr, reinterpret_cast<bool*>(values.data())); break;
          default: status = fmi3SetUInt64(inst, &vr, nvr, values.data(), n); break;
        }
        break;
      }
      case 8: {
        bool flags[3];
        double last;
        const uint8_t nulls = s.byte();
        // Mostly from the instance's own time, so that steps are taken.
        double t = 0.0;
        const fmi3ValueReference time_vr = 0;
        if (s.byte() % 4 == 0 || fmi3GetFloat64(inst, &time_vr, 1, &t, 1) != fmi3OK) t = any_double(s);
        status = fmi3DoStep(inst, t, any_double(s), s.byte() & 1, nulls == 1 ? nullptr : flags, flags + 1,
                            flags + 2, nulls == 2 ? nullptr : &last);
        break;
      }
      case 9: {
        fmi3FMUState into = s.byte() % 8 ? state : static_cast<void*>(bogus);
        status = fmi3GetFMUState(inst, s.byte() % 16 ? &into : nullptr);
        if (status == fmi3OK) state = into;
        break;
      }
      case 10: status = fmi3SetFMUState(inst, s.byte() % 8 ? state : static_cast<void*>(bogus)); break;
      case 11: {
        // Freed, the pointer may stay behind (a dangling state).
        fmi3FMUState copy = state;
        status = fmi3FreeFMUState(inst, &copy);
        if (s.byte() % 2) state = copy;
        break;
      }
      case 12: {
        size_t n = 0;
        status = fmi3SerializedFMUStateSize(inst, state, &n);
        if (status == fmi3OK && n > (size_t{1} << 24)) finding("implausible serialized size");
        if (status == fmi3OK) {
          serialized.assign(n + 1, 0);
          const size_t give = s.byte() % 8 ? n : n + 1 - s.byte() % 3;
          status = fmi3SerializeFMUState(inst, state, serialized.data(), give);
          if (give != n && status == fmi3OK) finding("serialized into a buffer of the wrong size");
          serialized.resize(n);
        }
        break;
      }
      case 13: {
        std::vector<fmi3Byte> bytes = serialized;
        switch (s.byte() % 4) {
          case 0: break;
          case 1:
            if (!bytes.empty()) bytes[s.u32() % bytes.size()] ^= static_cast<fmi3Byte>(1 + s.byte() % 255);
            break;
          case 2: bytes.resize(bytes.empty() ? 0 : s.u32() % bytes.size()); break;
          default:
            bytes.resize(s.byte());
            for (fmi3Byte& b : bytes) b = s.byte();
        }
        fmi3FMUState into = s.byte() % 4 ? nullptr : state;
        status = fmi3DeserializeFMUState(inst, bytes.empty() && s.byte() % 2 ? nullptr : bytes.data(),
                                         bytes.size(), &into);
        if (status == fmi3OK) state = into;
        break;
      }
      case 14: {
        const fmi3String names[] = {zentor_fmu::kLogCategory, "logAll", nullptr};
        const fmi3String chosen[] = {names[s.byte() % 3], names[s.byte() % 3]};
        const bool on = s.byte() & 1;
        status = fmi3SetDebugLogging(inst, on, s.byte() % 3, s.byte() % 16 ? chosen : nullptr);
        if (status == fmi3OK && which < 230 && slot.live) {
          // Logging is on while it is on for the one category; switched
          // before this call's own line could have been written.
          slot.logging = on && slot.callback;
          if (log_lines != lines_before) finding("a successful call logged");
          continue;
        }
        break;
      }
      case 15: {
        size_t n;
        bool flags[6];
        double d[2];
        switch (s.byte() % 6) {
          case 0: status = fmi3EnterEventMode(inst); break;
          case 1: status = fmi3GetNumberOfContinuousStates(inst, &n); break;
          case 2: status = fmi3UpdateDiscreteStates(inst, flags, flags + 1, flags + 2, flags + 3, flags + 4, d); break;
          case 3: status = fmi3EnterConfigurationMode(inst); break;
          case 4: status = fmi3ActivateModelPartition(inst, s.u32(), any_double(s)); break;
          default: status = fmi3SetTime(inst, any_double(s)); break;
        }
        if (status != fmi3Error) finding("a function not offered did not return fmi3Error");
        break;
      }
      case 16: {
        const fmi3Instance none = fmi3InstantiateModelExchange("me", kInstantiationToken, nullptr, false, true,
                                                               nullptr, count_line);
        if (none != nullptr) finding("model exchange instantiated");
        returns_status = false;
        break;
      }
      default:
        if (fmi3GetVersion() == nullptr || std::strcmp(fmi3GetVersion(), "3.0") != 0) finding("version");
        returns_status = false;
        break;
    }
    if (!returns_status) continue;
    if (status != fmi3OK && status != fmi3Error) finding("a status other than fmi3OK or fmi3Error");
    if (checked) {
      const size_t expected = status == fmi3Error ? 1 : 0;
      if (log_lines - lines_before != expected) finding("an error without its log line, or a success with one");
    } else if (log_lines != lines_before && !(which < 230 && slot.live)) {
      finding("a call on no instance logged");
    }
  }
  for (Slot& slot : slots) {
    if (slot.live) fmi3FreeInstance(slot.instance);
  }
  return 0;
}
