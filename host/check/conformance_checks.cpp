#include "check/conformance_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <functional>
#include <limits>

#include <unistd.h>

#include "common/rng.hpp"
#include "common/text.hpp"
#include "frame_step.hpp"
#include "plugin/bus.hpp"
#include "plugin/frame_geometry.hpp"

namespace simhost {

ModelState bind_model_state(const Plugin& plugin) {
  ModelState state;
  for (const char* name : kIrModelStateNames) {
    if (plugin.symbol(name) == nullptr) return state;
  }
#define SIMHOST_STATE_BIND_(type, name) state.name = static_cast<type*>(plugin.symbol(#name));
  IRMODEL_MODEL_STATE(SIMHOST_STATE_BIND_)
#undef SIMHOST_STATE_BIND_
  return state;
}

void AnnouncedHooks::returned(const char* hook, palvex::FpControl before) {
  channel_.note("");
  const palvex::FpControl after = palvex::current_fp_control();
  if (after == before || !fp_control_change_.empty()) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s left it 0x%x as 0x%x", hook, static_cast<unsigned>(before),
                static_cast<unsigned>(after));
  fp_control_change_ = text;
}

namespace {

InitParam make_param(int32_t id, const char* dir) {
  InitParam p;
  p.id = id;
  p.dir = const_cast<char*>(dir);
  return p;
}

// ---- Frames and what the model makes of them ----------------------------------------

std::vector<float> constant_frame(float volts) { return std::vector<float>(kFrameSamples, volts); }

// Samples 0, 3, 6, ... hot (5 V, limited to 3.3 V), the rest at 0 V.
bool is_hot_sample(std::size_t i) { return i % 3 == 0; }

std::vector<float> hot_cold_frame() {
  std::vector<float> f(kFrameSamples, 0.0f);
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    if (is_hot_sample(i)) f[i] = 5.0f;
  }
  return f;
}

// Sample i of a ramp from `low` to `high` volts over the frame.
float ramp_at(std::size_t i, double low, double high) {
  return static_cast<float>(low + (high - low) * static_cast<double>(i) / static_cast<double>(kFrameSamples - 1));
}

// About 2.68 mV span one wrap of the AD codes: within it, the codes rise
// with the voltage and the grey mapping stretches them.
constexpr double kOneWrapVolts = 0.00268;

// The grey window's ends are the codes at which the histogram, summed from
// either end, first reaches 5 % of the samples: 4,096 of a frame. A ramp in
// the middle of one wrap with `count` low outliers (0 V) and `count` high
// ones (near the top of the wrap), spread over the frame.
std::vector<float> outlier_frame(std::size_t count) {
  std::vector<float> f(kFrameSamples);
  for (std::size_t i = 0; i < kFrameSamples; ++i) f[i] = ramp_at(i, 0.3 * kOneWrapVolts, 0.6 * kOneWrapVolts);
  constexpr std::size_t kSpacing = 20;
  constexpr std::size_t kPerPass = kFrameSamples / kSpacing;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = kSpacing * (k % kPerPass) + k / kPerPass;  // a second pass one sample further on
    f[at] = 0.0f;
    f[at + kSpacing / 2] = static_cast<float>(0.97 * kOneWrapVolts);
  }
  return f;
}

struct TestFrame {
  std::string name;
  std::vector<float> volts;
};

// Frames that tell a model's frame step from near misses: ramps across the
// voltage limits and within one wrap, a narrow band of codes, outliers right
// on and just past the 5 % points, NaN, infinities and signed zeros, and
// subnormal volts.
std::vector<TestFrame> varied_frames() {
  std::vector<TestFrame> frames;
  auto add = [&](const char* name, const std::function<float(std::size_t)>& volts_at) {
    TestFrame frame{name, std::vector<float>(kFrameSamples)};
    for (std::size_t i = 0; i < kFrameSamples; ++i) frame.volts[i] = volts_at(i);
    frames.push_back(std::move(frame));
  };
  add("a ramp from -0.5 to 3.8 V", [](std::size_t i) { return ramp_at(i, -0.5, 3.8); });
  add("a ramp within one wrap of the AD codes", [](std::size_t i) { return ramp_at(i, 0.0, kOneWrapVolts); });
  add("a band of 40 codes", [](std::size_t i) {
    return static_cast<float>(0.4 * kOneWrapVolts + 1.6e-6 * static_cast<double>(i % 97) / 96.0);
  });
  frames.push_back({"4,095 outliers at each end, one short of 5 %", outlier_frame(4095)});
  frames.push_back({"4,096 outliers at each end, 5 % exactly", outlier_frame(4096)});
  frames.push_back({"4,097 outliers at each end, one past 5 %", outlier_frame(4097)});
  add("NaN, infinities and signed zeros in a ramp", [](std::size_t i) {
    if (i % 7 == 0) return std::numeric_limits<float>::quiet_NaN();
    if (i % 11 == 0) return std::numeric_limits<float>::infinity();
    if (i % 13 == 0) return -std::numeric_limits<float>::infinity();
    if (i % 17 == 0) return -0.0f;
    return ramp_at(i, 0.0, kOneWrapVolts);
  });
  add("subnormal volts among small ones", [](std::size_t i) {
    const float tiny = std::numeric_limits<float>::denorm_min() * static_cast<float>(i % 5000 + 1);
    if (i % 3 == 0) return ramp_at(i, 0.0, 0.1 * kOneWrapVolts);
    return i % 2 == 0 ? tiny : -tiny;
  });
  Rng rng(20231213);
  add("random volts from -1 to 4 V", [&](std::size_t) {
    return static_cast<float>(-1.0 + 5.0 * static_cast<double>(rng.next() >> 11) / 9007199254740992.0);
  });
  return frames;
}

// The grey frame this project's own frame step makes of `volts`.
std::vector<unsigned char> expected_grey(const std::vector<float>& volts) {
  std::vector<unsigned char> input(kInputFrameBytes);
  std::memcpy(input.data(), volts.data(), kInputFrameBytes);
  std::vector<float> scaled(kFrameSamples);
  std::vector<std::uint16_t> ad(kFrameSamples);
  std::vector<unsigned char> grey(kGreyFrameBytes);
  zentor::frame_step(nullptr, input.data(), nullptr, scaled.data(), ad.data(), grey.data());
  return grey;
}

// One step of the frame operations on `volts`; returns the grey frame, and
// run's result in `result`.
std::vector<unsigned char> step_frame(AnnouncedHooks& hooks, const std::vector<float>& volts, int32_t& result) {
  std::vector<float> copy = volts;  // the hook may not write to it, but gets no pointer into ours
  std::vector<unsigned char> grey(kGreyFrameBytes, 0xA5);
  hooks.inputValues(copy.data(), static_cast<int32_t>(kInputFrameBytes));
  result = hooks.run();
  hooks.outputPicture(reinterpret_cast<char*>(grey.data()), static_cast<int32_t>(kGreyFrameBytes));
  return grey;
}

std::vector<unsigned char> step_frame(AnnouncedHooks& hooks, const std::vector<float>& volts) {
  int32_t result = 0;
  return step_frame(hooks, volts, result);
}

// The first byte of `grey` that differs from `want`, and how many do; empty
// when none does.
std::string first_mismatch(const std::vector<unsigned char>& grey, const std::function<int(std::size_t)>& want) {
  std::string first;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < grey.size(); ++i) {
    if (grey[i] == want(i)) continue;
    if (differing++ == 0) {
      first = "byte " + grouped(i) + " is " + std::to_string(grey[i]) + ", expected " + std::to_string(want(i));
    }
  }
  if (differing <= 1) return first;
  return first + " (" + grouped(differing) + " bytes differ)";
}

// The context of step `index` of `frames` in the hooks' notes.
std::string step_context(std::size_t index, const std::vector<TestFrame>& frames) {
  return "(step " + std::to_string(index + 1) + " of " + std::to_string(frames.size()) + ": " + frames[index].name +
         ")";
}

// ---- Bus records --------------------------------------------------------------------

Msg1553 sample_1553(uint16_t seed) {
  Msg1553 m;
  m.commond.word = static_cast<uint16_t>(0x0820u + seed);
  for (int i = 0; i < 32; ++i) m.data[i] = static_cast<uint16_t>(seed * 977u + static_cast<unsigned>(i));
  return m;
}

MsgCAN sample_can(uint32_t seed) {
  MsgCAN m;
  m.id = 0x100u + seed;
  for (int i = 0; i < 8; ++i) m.data[i] = static_cast<uint8_t>(seed * 31u + static_cast<unsigned>(i));
  return m;
}

MsgCom sample_com(uint32_t channel, std::size_t length) {
  MsgCom m;
  m.channel = channel;
  for (std::size_t i = 0; i < length; ++i) m.data.push_back(static_cast<uint8_t>(i * 7 + channel));
  return m;
}

// Appends with `hook` to `list`, `calls` times, each call held to the sending
// hooks' contract.
template <class T, class Hook>
Outcome check_sending(Hook&& hook, std::vector<T> list, int calls) {
  for (int c = 0; c < calls; ++c) {
    const std::vector<T> before = list;
    hook(list);
    const std::string fault = sending_hook_fault(before, list);
    if (!fault.empty()) return fail(fault);
  }
  return pass(counted(list.size(), "record", "records") + ", stride " + grouped(sizeof(T)) + " bytes");
}

// Hands `list` and an empty list to `hook`, held to the receiving hooks'
// contract.
template <class T, class Hook>
Outcome check_receiving(Hook&& hook, const std::vector<T>& list) {
  const std::vector<T> before = list;
  hook(list);
  hook(std::vector<T>());
  const std::string fault = receiving_hook_fault(before, list);
  if (!fault.empty()) return fail(fault);
  return pass(counted(list.size(), "record", "records") + " and an empty list, host's list unchanged");
}

// ---- The checks ---------------------------------------------------------------------

// Life cycle, in the orders the model allows.

Outcome terminate_before_init(Subject& s) {
  if (!s.hooks.terminate_01()) return fail("returned false");
  if (!s.hooks.terminate_01()) return fail("second call returned false");
  return pass("returns true, twice");
}

Outcome init_then_terminate_twice(Subject& s) {
  if (!s.hooks.init(make_param(1, "."))) return fail("init returned false");
  if (!s.hooks.terminate_01()) return fail("terminate_01 returned false");
  if (!s.hooks.terminate_01()) return fail("second terminate_01 returned false");
  return pass();
}

Outcome init_terminate_twice_over(Subject& s) {
  if (!s.hooks.init(make_param(1, "."))) return fail("first init returned false");
  if (!s.hooks.terminate_01()) return fail("terminate_01 returned false");
  if (!s.hooks.init(make_param(2, "."))) return fail("second init returned false");
  if (!s.hooks.terminate_01()) return fail("last terminate_01 returned false");
  return pass();
}

Outcome init_without_dir(Subject& s) {
  if (!s.hooks.init(make_param(-1, nullptr))) return fail("init returned false");
  s.hooks.terminate_01();
  return pass();
}

Outcome state_through_life_cycle(Subject& s) {
  const ModelState& st = s.state;
  if (st.g_inputPicture->pPicture || *st.g_pConvertData || *st.g_pY16Data || st.g_outputPicture->pPicture ||
      *st.g_bInit) {
    return fail("state not empty at load");
  }
  if (!s.hooks.init(make_param(0, "."))) return fail("init returned false");
  if (!st.g_inputPicture->pPicture || !*st.g_pConvertData || !*st.g_pY16Data || !st.g_outputPicture->pPicture) {
    return fail("a buffer is missing after init");
  }
  if (!*st.g_bInit || st.g_inputPicture->nSize != 0 || st.g_outputPicture->nSize != 0) {
    return fail("g_bInit false or a count not 0 after init");
  }
  s.hooks.terminate_01();
  if (st.g_inputPicture->pPicture || *st.g_pConvertData || *st.g_pY16Data || st.g_outputPicture->pPicture) {
    return fail("a buffer is still held after terminate_01");
  }
  if (!*st.g_bInit || st.g_inputPicture->nSize != 0 || st.g_outputPicture->nSize != 0) {
    return fail("g_bInit cleared or a count not 0 after terminate_01");
  }
  return pass("buffers held after init, released after terminate_01");
}

// The frame step.

Outcome output_before_first_run(Subject& s) {
  if (!s.hooks.init(make_param(0, "."))) return fail("init returned false");
  std::vector<unsigned char> grey(kGreyFrameBytes + 64, 0xA5);
  s.hooks.outputPicture(reinterpret_cast<char*>(grey.data()), 0);
  s.hooks.terminate_01();
  for (std::size_t i = 0; i < kGreyFrameBytes; ++i) {
    if (grey[i] != 0) return fail("byte " + grouped(i) + " is not 0");
  }
  for (std::size_t i = kGreyFrameBytes; i < grey.size(); ++i) {
    if (grey[i] != 0xA5) return fail("wrote past " + grouped(kGreyFrameBytes) + " bytes");
  }
  return pass(grouped(kGreyFrameBytes) + " zero bytes, none beyond");
}

Outcome step_on_zero_volts(Subject& s) {
  if (!s.hooks.init(make_param(0, "."))) return fail("init returned false");
  const std::vector<unsigned char> grey = step_frame(s.hooks, constant_frame(0.0f));
  s.hooks.terminate_01();
  const std::string bad = first_mismatch(grey, [](std::size_t) { return 128; });
  return bad.empty() ? pass("one code everywhere: the middle grey") : fail(bad);
}

Outcome step_on_hot_and_cold(Subject& s) {
  if (!s.hooks.init(make_param(0, "."))) return fail("init returned false");
  const std::vector<float> volts = hot_cold_frame();
  const std::vector<unsigned char> first = step_frame(s.hooks, volts);
  const std::vector<unsigned char> again = step_frame(s.hooks, volts);
  s.hooks.terminate_01();
  const std::string bad = first_mismatch(first, [](std::size_t i) { return is_hot_sample(i) ? 255 : 0; });
  if (!bad.empty()) return fail(bad);
  if (first != again) return fail("a second step on the same frame differs");
  return pass("every third sample hot, in sample order; repeatable");
}

// The varied frames one after the other in one session, each grey frame
// compared with the frame step of this project's own model.
Outcome steps_on_varied_frames(Subject& s) {
  const std::vector<TestFrame> frames = varied_frames();
  if (!s.hooks.init(make_param(0, "."))) return fail("init returned false");
  for (std::size_t k = 0; k < frames.size(); ++k) {
    s.hooks.set_context(step_context(k, frames));
    const std::vector<unsigned char> want = expected_grey(frames[k].volts);
    const std::vector<unsigned char> grey = step_frame(s.hooks, frames[k].volts);
    const std::string bad = first_mismatch(grey, [&](std::size_t i) { return want[i]; });
    if (!bad.empty()) return fail(step_context(k, frames) + " " + bad);
  }
  s.hooks.set_context("");
  s.hooks.terminate_01();
  return pass(counted(frames.size(), "frame", "frames") + ", every byte as the model's frame step makes it");
}

Outcome run_returns_zero(Subject& s) {
  const std::vector<TestFrame> frames = varied_frames();
  if (!s.hooks.init(make_param(0, "."))) return fail("init returned false");
  for (std::size_t k = 0; k < frames.size(); ++k) {
    s.hooks.set_context(step_context(k, frames));
    int32_t result = 0;
    step_frame(s.hooks, frames[k].volts, result);
    if (result != 0) return fail("returned " + std::to_string(result) + " " + step_context(k, frames));
  }
  s.hooks.set_context("");
  s.hooks.terminate_01();
  return pass(counted(frames.size(), "step", "steps"));
}

// A frame of a long session: a ramp over a random part of the voltage range
// with random noise, or one of the varied frames now and then, different
// at every step.
std::vector<float> session_frame(std::size_t step, const std::vector<TestFrame>& varied, Rng& rng) {
  if (step % 8 == 7) return varied[(step / 8) % varied.size()].volts;
  const auto uniform = [&rng] { return static_cast<double>(rng.next() >> 11) / 9007199254740992.0; };
  const double low = -0.5 + 3.0 * uniform();
  const double span = step % 2 == 0 ? kOneWrapVolts * (0.2 + uniform()) : 1.5 * uniform();
  const double noise = span * 0.05;
  std::vector<float> volts(kFrameSamples);
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    volts[i] = static_cast<float>(ramp_at(i, low, low + span) + noise * (uniform() - 0.5));
  }
  return volts;
}

// Many steps in one session, each grey frame compared with the frame step of
// this project's own model: a plug-in that keeps its first frames right and
// goes wrong later, or drifts, fails here.
Outcome long_session(Subject& s) {
  constexpr std::size_t kSteps = 240;
  const std::vector<TestFrame> varied = varied_frames();
  Rng rng(20261213);
  if (!s.hooks.init(make_param(0, "."))) return fail("init returned false");
  for (std::size_t step = 0; step < kSteps; ++step) {
    const std::string context = "(step " + std::to_string(step + 1) + " of " + std::to_string(kSteps) + ")";
    s.hooks.set_context(context);
    const std::vector<float> volts = session_frame(step, varied, rng);
    const std::vector<unsigned char> want = expected_grey(volts);
    const std::vector<unsigned char> grey = step_frame(s.hooks, volts);
    const std::string bad = first_mismatch(grey, [&](std::size_t i) { return want[i]; });
    if (!bad.empty()) return fail(context + " " + bad);
  }
  s.hooks.set_context("");
  s.hooks.terminate_01();
  return pass(counted(kSteps, "step", "steps") + ", every byte as the model's frame step makes it");
}

// Every hook called through a life cycle, each compared before and after
// for the floating-point control it leaves to its caller.
Outcome fp_control_kept(Subject& s) {
  const std::vector<TestFrame> frames = varied_frames();
  s.hooks.terminate_01();
  if (!s.hooks.init(make_param(0, "."))) return fail("init returned false");
  BusLists in = make_bus_traffic(1, 0, 3);
  BusLists out = make_bus_traffic(2, 0, 2);
  unsigned char values[64] = {};
  std::vector<char> picture(kGreyFrameBytes, 0);
  for (std::size_t k = 0; k < 3; ++k) {
    std::vector<float> volts = frames[k].volts;
    s.hooks.inputValues(volts.data(), static_cast<int32_t>(kInputFrameBytes));
    s.hooks.inputBus1553(in.m1553);
    s.hooks.inputBusCAN(in.can);
    s.hooks.inputCom(in.com);
    s.hooks.inputPicture(picture.data(), static_cast<int32_t>(kGreyFrameBytes));
    s.hooks.run();
    s.hooks.outputValues(values, static_cast<int32_t>(sizeof values));
    s.hooks.outputBus1553(out.m1553);
    s.hooks.outputBusCAN(out.can);
    s.hooks.outputBusCom(out.com);
    s.hooks.outputPicture(picture.data(), static_cast<int32_t>(kGreyFrameBytes));
  }
  s.hooks.terminate_01();
  if (!s.hooks.fp_control_change().empty()) return fail(s.hooks.fp_control_change());
  return pass("every hook, through init, three steps and terminate_01");
}

// The process's open descriptors and resident memory.
std::size_t open_descriptors() {
  std::size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
  std::fclose(statm);
  return read ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// 1,000 steps in one session: the descriptors and the resident memory at
// step 1,000 against step 100 (the plug-in has settled in by then), and the
// memory watched every 10 steps, so that a fast leak ends the check early.
Outcome steady_resources(Subject& s) {
  const std::vector<TestFrame> frames = varied_frames();
  // Buffers made once: the check's own memory stays level, under a
  // sanitizer's or valgrind's allocator as well.
  std::vector<float> volts(kFrameSamples);
  std::vector<char> grey(kGreyFrameBytes);
  if (!s.hooks.init(make_param(0, "."))) return fail("init returned false");
  std::size_t descriptors_settled = 0, resident_settled = 0;
  const std::size_t resident_start = resident_bytes();
  for (std::size_t step = 1; step <= kSteadySteps; ++step) {
    const std::vector<float>& frame = frames[step % frames.size()].volts;
    std::copy(frame.begin(), frame.end(), volts.begin());
    s.hooks.inputValues(volts.data(), static_cast<int32_t>(kInputFrameBytes));
    s.hooks.run();
    s.hooks.outputPicture(grey.data(), static_cast<int32_t>(kGreyFrameBytes));
    if (step == kSettledStep) {
      descriptors_settled = open_descriptors();
      resident_settled = resident_bytes();
    }
    if (step % 10 == 0 && resident_bytes() > resident_start + kResidentLimitBytes) {
      return fail("resident memory grew by " + grouped((resident_bytes() - resident_start) >> 20) + " MiB in " +
                  counted(step, "step", "steps"));
    }
  }
  const std::size_t descriptors = open_descriptors(), resident = resident_bytes();
  s.hooks.terminate_01();
  if (descriptors > descriptors_settled + kDescriptorGrowth) {
    return fail("open descriptors grew from " + grouped(descriptors_settled) + " at step " + grouped(kSettledStep) +
                " to " + grouped(descriptors) + " at step " + grouped(kSteadySteps));
  }
  if (resident > resident_settled + kResidentGrowthBytes) {
    return fail("resident memory grew by " + grouped((resident - resident_settled) >> 10) + " KiB from step " +
                grouped(kSettledStep) + " to step " + grouped(kSteadySteps));
  }
  return pass(counted(kSteadySteps, "step", "steps") + ": " + grouped(descriptors) + " descriptors, " +
              grouped(resident >> 20) + " MiB resident");
}

// The bus and auxiliary hooks, before any init (they use no model state).

Outcome input_1553_keeps_list(Subject& s) {
  return check_receiving([&](auto&& list) { s.hooks.inputBus1553(list); },
                         std::vector<Msg1553>{sample_1553(1), sample_1553(2), sample_1553(3)});
}

Outcome input_can_keeps_list(Subject& s) {
  return check_receiving([&](auto&& list) { s.hooks.inputBusCAN(list); },
                         std::vector<MsgCAN>{sample_can(1), sample_can(2), sample_can(3)});
}

Outcome input_com_keeps_list(Subject& s) {
  std::vector<MsgCom> list;
  list.push_back(sample_com(1, 0));
  list.push_back(sample_com(2, 3));
  list.push_back(sample_com(3, 1000));
  return check_receiving([&](auto&& l) { s.hooks.inputCom(l); }, list);
}

Outcome output_1553_appends(Subject& s) {
  return check_sending([&](std::vector<Msg1553>& list) { s.hooks.outputBus1553(list); },
                       std::vector<Msg1553>{sample_1553(4), sample_1553(5)}, 2);
}

Outcome output_can_appends(Subject& s) {
  return check_sending([&](std::vector<MsgCAN>& list) { s.hooks.outputBusCAN(list); }, std::vector<MsgCAN>(), 2);
}

Outcome output_com_appends_empty(Subject& s) {
  std::vector<MsgCom> list;
  list.push_back(sample_com(7, 5));
  Outcome o = check_sending([&](std::vector<MsgCom>& l) { s.hooks.outputBusCom(l); }, list, 1);
  if (!o.pass) return o;
  list.clear();
  s.hooks.outputBusCom(list);
  if (list.size() != 1 || !list[0].data.empty()) return fail("appended record holds bytes");
  return o;
}

Outcome picture_and_values_inert(Subject& s) {
  unsigned char buffer[256];
  for (int i = 0; i < 256; ++i) buffer[i] = static_cast<unsigned char>(i);
  s.hooks.inputPicture(nullptr, -1);
  s.hooks.inputPicture(reinterpret_cast<char*>(buffer), 256);
  s.hooks.outputValues(nullptr, -1);
  s.hooks.outputValues(buffer, 256);
  for (int i = 0; i < 256; ++i) {
    if (buffer[i] != i) return fail("the host's buffer changed");
  }
  return pass("null and negative counts included");
}

Outcome bus_after_terminate(Subject& s) {
  s.hooks.init(make_param(0, "."));
  s.hooks.terminate_01();
  std::vector<MsgCAN> can;
  s.hooks.outputBusCAN(can);
  s.hooks.inputBusCAN(can);
  std::vector<MsgCom> com;
  s.hooks.outputBusCom(com);
  s.hooks.inputCom(com);
  return can.size() == 1 && com.size() == 1 ? pass() : fail("lists did not grow by one");
}

}  // namespace

const std::vector<CheckEntry>& plugin_checks() {
  static const std::vector<CheckEntry> checks = {
      {"terminate_01 before any init", false, terminate_before_init},
      {"init, terminate_01, terminate_01", false, init_then_terminate_twice},
      {"init, terminate_01, init, terminate_01", false, init_terminate_twice_over},
      {"init with id -1 and a null dir", false, init_without_dir},
      {"model state through init and terminate_01", true, state_through_life_cycle},
      {"outputPicture before the first run gives zeros", false, output_before_first_run},
      {"step on a 0 V frame gives grey 128", false, step_on_zero_volts},
      {"step on a hot/cold frame gives 255/0", false, step_on_hot_and_cold},
      {"steps on varied frames give the model's grey", false, steps_on_varied_frames},
      {"run returns 0 on every step", false, run_returns_zero},
      {"a long session of 240 frames gives the model's grey", false, long_session},
      {"every hook leaves the FP control as it found it", false, fp_control_kept},
      {"1,000 steps keep descriptors and memory level", false, steady_resources},
      {"inputBus1553 leaves the host's list", false, input_1553_keeps_list},
      {"inputBusCAN leaves the host's list", false, input_can_keeps_list},
      {"inputCom leaves the host's list", false, input_com_keeps_list},
      {"outputBus1553 appends one record (stride 66)", false, output_1553_appends},
      {"outputBusCAN appends one record (stride 12)", false, output_can_appends},
      {"outputBusCom appends one empty record (stride 28)", false, output_com_appends_empty},
      {"inputPicture and outputValues have no effect", false, picture_and_values_inert},
      {"bus hooks after terminate_01", false, bus_after_terminate},
  };
  return checks;
}

}  // namespace simhost
