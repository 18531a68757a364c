// Benchmark suite: the model plug-in's frame step (inputValues + run +
// outputPicture) and libPalvex's three routines, each called through its
// exported name and timed on classes of inputs beside the baseline (the plain
// transliteration in baseline.cpp) in the same process.
//
// Every class is a sequence of different inputs, cycled, so that no branch
// predictor learns one input. Before anything is timed, every output of the
// libraries is compared with the baseline's; a difference aborts the suite.
// After the timing comes a report: per class the time, the baseline's and the
// ratio, the slowest class over the natural one, and a summary of ratios. It is a
// report, not a gate: the exit status does not depend on the figures.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "baseline.hpp"
#include "core/cpu.hpp"
#include "floor.hpp"
#include "frame_step.hpp"
#include "inputs.hpp"
#include "libraries.hpp"
#include "report.hpp"

namespace {

using namespace bench;

// ---- The caller's floating-point environment -------------------------------------------------

constexpr unsigned kMxcsrDefault = 0x1F80;  // round to nearest, every exception masked, flags clear
// Flush to zero, denormals are zero and round toward zero, as some hosts run.
constexpr unsigned kMxcsrFtzDazRz = kMxcsrDefault | 0x8000u | 0x0040u | 0x6000u;

// Sets MXCSR for its lifetime and restores the caller's on the way out.
class ScopedMxcsr {
 public:
  explicit ScopedMxcsr(unsigned mxcsr) : saved_(_mm_getcsr()) { _mm_setcsr(mxcsr); }
  ~ScopedMxcsr() { _mm_setcsr(saved_); }
  ScopedMxcsr(const ScopedMxcsr&) = delete;
  ScopedMxcsr& operator=(const ScopedMxcsr&) = delete;

 private:
  unsigned saved_;
};

// ---- Ways to process one input ----------------------------------------------------------------
// Each takes one input of its class and returns the bytes of its result.

struct Output {
  const void* data;
  size_t bytes;
};

// The frame step through the plug-in, as a host drives it. The model exists
// once per process: one PluginStep at a time.
class PluginStep {
 public:
  // `run`: false leaves out the step itself and times only the copies in
  // and out that the interface makes (a floor under any frame step).
  explicit PluginStep(bool run = true) : hooks_(libraries().model), out_(kFrame), run_(run) {
    if (!hooks_.init(InitParam{})) {
      std::fprintf(stderr, "bench: the plug-in's init failed\n");
      std::exit(1);
    }
  }
  ~PluginStep() { hooks_.terminate_01(); }
  PluginStep(const PluginStep&) = delete;
  PluginStep& operator=(const PluginStep&) = delete;

  Output operator()(std::vector<float>& frame) {
    hooks_.inputValues(frame.data(), kFrameBytes);
    if (run_) hooks_.run();
    hooks_.outputPicture(out_.data(), kFrame);
    return {out_.data(), out_.size()};
  }

 private:
  const IrModelHooks& hooks_;
  std::vector<char> out_;
  bool run_;
};

// The frame step of the baseline, with its own buffers.
class BaselineStep {
 public:
  BaselineStep() : out_(kFrame) {
    if (!baseline::init(model_)) std::abort();
  }
  ~BaselineStep() { baseline::terminate(model_); }
  BaselineStep(const BaselineStep&) = delete;
  BaselineStep& operator=(const BaselineStep&) = delete;

  Output operator()(std::vector<float>& frame) {
    baseline::inputValues(model_, frame.data(), kFrameBytes);
    baseline::run(model_);
    baseline::outputPicture(model_, out_.data(), kFrame);
    return {out_.data(), out_.size()};
  }

 private:
  baseline::Model model_{};
  std::vector<char> out_;
};

// The model's buffers, sized as the plug-in holds them.
struct ModelBuffers {
  std::vector<unsigned char> input = std::vector<unsigned char>(kFrameBytes + 1);
  std::vector<float> scaled = std::vector<float>(kFrame + 1);
  std::vector<uint16_t> ad = std::vector<uint16_t>(kFrame + 1);
  std::vector<uint8_t> grey = std::vector<uint8_t>(2 * kFrame + 1);
  std::vector<char> out = std::vector<char>(kFrame);
};

// The frame step on one wide path (the model's own frame step, called
// directly), between the same copies in and out as the plug-in's hooks make.
class PathStep {
 public:
  explicit PathStep(palvex::Level level) : kernels_(palvex::kernels_for(level)) {}
  Output operator()(std::vector<float>& frame) {
    std::memcpy(b_.input.data(), frame.data(), kFrameBytes);
    zentor::frame_step(kernels_, b_.input.data(), nullptr, b_.scaled.data(), b_.ad.data(), b_.grey.data());
    std::memcpy(b_.out.data(), b_.grey.data(), kFrame);
    return {b_.out.data(), b_.out.size()};
  }

 private:
  const palvex::Kernels* kernels_;  // never null: a level this processor runs
  ModelBuffers b_;
};

// The floor of one path's width (floor.hpp) between the same copies.
// With `exact`, the floor keeps that table's exact scaling (floor.hpp).
class PathFloor {
 public:
  explicit PathFloor(FloorFn fn, const palvex::Kernels* exact = nullptr) : fn_(fn), exact_(exact) {}
  Output operator()(std::vector<float>& frame) {
    std::memcpy(b_.input.data(), frame.data(), kFrameBytes);
    counts_ += fn_(b_.input.data(), b_.scaled.data(), b_.ad.data(), b_.grey.data(), kFrame, exact_);
    std::memcpy(b_.out.data(), b_.grey.data(), kFrame);
    benchmark::DoNotOptimize(counts_);
    return {b_.out.data(), b_.out.size()};
  }

 private:
  FloorFn fn_;
  const palvex::Kernels* exact_;
  ModelBuffers b_;
  uint64_t counts_ = 0;
};

// Map16BitToGrey8 at brightness and contrast 100, the library's or the baseline's.
struct Grey8Call {
  decltype(&::Map16BitToGrey8) fn;
  std::vector<uint8_t> out{};
  Output operator()(std::vector<uint16_t>& codes) {
    out.resize(codes.size());
    fn(out.data(), codes.data(), static_cast<int32_t>(codes.size()), 100, 100);
    return {out.data(), out.size()};
  }
};

// MapVotageToAD at full-scale voltage kMaxVoltage.
struct MapAdCall {
  decltype(&::MapVotageToAD) fn;
  std::vector<uint16_t> out{};
  Output operator()(std::vector<float>& volts) {
    out.resize(volts.size());
    fn(out.data(), volts.data(), kMaxVoltage, static_cast<int32_t>(volts.size()));
    return {out.data(), out.size() * sizeof(uint16_t)};
  }
};

// SignalConvert on an input {power2, Tint2}.
struct SignalCall {
  decltype(&::SignalConvert) fn;
  float out[3] = {};
  Output operator()(std::vector<float>& in) {
    fn(in[0], in[1], &out[0], &out[1], &out[2]);
    return {out, sizeof out};
  }
};

// ---- Checks and timed cases --------------------------------------------------------------------

struct Verdict {
  bool same = true;          // every result equals the reference's
  unsigned mxcsr_after = 0;  // MXCSR after the tested calls (the last that differed from the entry value)
};

// Runs every input of `c` twice round (so that each input also follows
// another one) through `reference` in the default environment and through
// `tested` entered with `mxcsr`, and compares the results.
template <class In, class Reference, class Tested>
Verdict check(InputClass<In>& c, unsigned mxcsr, Reference&& reference, Tested&& tested) {
  Verdict v;
  v.mxcsr_after = mxcsr;
  const size_t n = c.inputs.size();
  for (size_t k = 0; k < 2 * n; ++k) {
    std::vector<In>& in = c.inputs[k % n];
    const Output want = reference(in);
    Output got{};
    unsigned after = 0;
    {
      ScopedMxcsr env(mxcsr);
      got = tested(in);
      after = _mm_getcsr();
    }
    if (after != mxcsr) v.mxcsr_after = after;
    if (got.bytes != want.bytes || std::memcmp(got.data, want.data, want.bytes) != 0) v.same = false;
  }
  return v;
}

// The same, where a difference is a fault of the library under test: aborts.
template <class In, class Reference, class Tested>
void check_or_abort(const std::string& what, InputClass<In>& c, Reference&& reference, Tested&& tested) {
  if (!check(c, kMxcsrDefault, reference, tested).same) {
    std::fprintf(stderr, "bench: %s, class %s: the result differs from the baseline's\n", what.c_str(), c.name.c_str());
    std::abort();
  }
}

// Registers the case `name`: each iteration processes the next input of
// `c` (cycling) with what `make()` returns, entered with `mxcsr`.
template <class In, class Make>
void add_case(const std::string& name, InputClass<In>& c, unsigned mxcsr, Make make) {
  benchmark::RegisterBenchmark(name.c_str(), [&c, mxcsr, make](benchmark::State& st) {
    auto process = make();
    const size_t n = c.inputs.size();
    size_t k = 0;
    ScopedMxcsr env(mxcsr);
    for (auto _ : st) {
      const Output out = process(c.inputs[k]);
      benchmark::DoNotOptimize(out.data);
      benchmark::ClobberMemory();
      k = k + 1 == n ? 0 : k + 1;
    }
  })->Unit(benchmark::kMicrosecond);
}

// A group's cases: each class timed with `tested` beside `reference`, after
// checking them equal. `prefix` and `tested_name` name the cases. The
// classes of `others`, if any, are not compared with the natural class.
template <class In, class Reference, class Tested>
Group add_group(const std::string& title, const std::string& prefix, const std::string& tested_name,
                std::vector<InputClass<In>>& classes, Reference reference, Tested tested,
                std::vector<InputClass<In>>* others = nullptr) {
  Group g{title, prefix, tested_name, {}, {}};
  auto add = [&](InputClass<In>& c, std::vector<ClassName>& names) {
    check_or_abort(prefix, c, reference(), tested());
    add_case(prefix + "/" + c.name + "/" + tested_name, c, kMxcsrDefault, tested);
    add_case(prefix + "/" + c.name + "/baseline", c, kMxcsrDefault, reference);
    names.push_back({c.name, c.what});
  };
  for (auto& c : classes) add(c, g.classes);
  if (others != nullptr) {
    for (auto& c : *others) add(c, g.others);
  }
  return g;
}

// The processor's model name, from /proc/cpuinfo.
std::string processor_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
  }
  return "unknown";
}

// The value of the last `--name=value` among the arguments.
std::string flag_value(const std::vector<char*>& args, const std::string& prefix) {
  std::string value = "?";
  for (const char* a : args) {
    if (std::strncmp(a, prefix.c_str(), prefix.size()) == 0) value = a + prefix.size();
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults that keep the suite to a few minutes on two cores; arguments
  // given on the command line come later and take precedence.
  std::vector<char*> args{argv[0]};
  char repetitions[] = "--benchmark_repetitions=12";
  char min_time[] = "--benchmark_min_time=0.05";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.end(), {repetitions, min_time, interleave});
  args.insert(args.end(), argv + 1, argv + argc);
  const std::string reps = flag_value(args, "--benchmark_repetitions=");
  const std::string secs = flag_value(args, "--benchmark_min_time=");
  const bool interleaved = flag_value(args, "--benchmark_enable_random_interleaving=") == "true";
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  if (benchmark::ReportUnrecognizedArguments(nargs, args.data())) return 1;

  std::printf("processor: %s\n", processor_model().c_str());
  std::printf("path:      %s\n", palvex::active_level_name());
  std::printf(
      "times:     per call, the fastest of %s repetitions of each case, each of at least %s s\n"
      "           (their median in brackets); the time is the CPU time of the timing thread, so\n"
      "           that other processes on a shared machine do not count%s\n",
      reps.c_str(), secs.c_str(),
      interleaved ? ";\n           the repetitions of all cases run interleaved in random order" : ".");
  std::fflush(stdout);

  const Libraries& lib = libraries();
  std::vector<FrameClass> frames = frame_classes();
  std::vector<CodeClass> codes = grey_classes(frames.front());
  std::vector<CodeClass> short_codes{grey_short_class(codes.front())};
  std::vector<VoltClass> volts = voltage_classes();
  std::vector<SignalClass> signal_inputs{signal_class()};

  const std::string sequence = std::to_string(kSequence);
  std::printf("checking every result against the baseline...\n");
  std::fflush(stdout);
  const Group frame_group = add_group(
      "Frame step (inputValues + run + outputPicture through the plug-in), " + sequence + " different frames per class",
      "frame", "model", frames, [] { return BaselineStep(); }, [] { return PluginStep(); });
  const Group grey_group = add_group(
      "Map16BitToGrey8 (libPalvex), 81,920 codes, " + sequence + " different arrays per class; the 20-code call apart",
      "grey8", "library", codes, [] { return Grey8Call{baseline::Map16BitToGrey8}; },
      [&lib] { return Grey8Call{lib.grey8}; }, &short_codes);
  const Group map_ad_group = add_group(
      "MapVotageToAD (libPalvex, full-scale factor 65536), 81,920 voltages, " + sequence +
          " different arrays per class",
      "map_ad", "library", volts, [] { return MapAdCall{baseline::MapVoltageToAD65536}; },
      [&lib] { return MapAdCall{lib.map_ad}; });
  const Group signal_group = add_group(
      "SignalConvert (libPalvex)", "signal", "library", signal_inputs,
      [] { return SignalCall{baseline::SignalConvert}; }, [&lib] { return SignalCall{lib.signal_convert}; });

  // The fixed cost of a caller's environment: the same calls entered with
  // the default MXCSR and with FTZ + DAZ + round toward zero. Their results
  // are compared with the baseline's in the default environment.
  std::vector<EnvironmentRow> environment;
  auto add_environment = [&](const std::string& what, const std::string& name, auto& c, auto reference, auto tested) {
    const Verdict d = check(c, kMxcsrDefault, reference(), tested());
    const Verdict o = check(c, kMxcsrFtzDazRz, reference(), tested());
    add_case("environment/" + name + "/default", c, kMxcsrDefault, tested);
    add_case("environment/" + name + "/ftz_daz_rz", c, kMxcsrFtzDazRz, tested);
    environment.push_back({what, "environment/" + name + "/default", "environment/" + name + "/ftz_daz_rz",
                           d.same && o.same, d.mxcsr_after, o.mxcsr_after});
  };
  add_environment(
      "Map16BitToGrey8, 20 codes", "grey8_short20", short_codes.front(),
      [] { return Grey8Call{baseline::Map16BitToGrey8}; }, [&lib] { return Grey8Call{lib.grey8}; });
  add_environment(
      "frame step, natural scene", "frame_natural", frames.front(), [] { return BaselineStep(); },
      [] { return PluginStep(); });
  // The copies alone, on the natural frames: what every frame step pays
  // before computing anything.
  add_case("frame/natural/copies_only", frames.front(), kMxcsrDefault, [] { return PluginStep(false); });
  // Each level's frame step on every class, beside the floor at its width:
  // the wide levels this processor runs, widest first, then the portable path.
  std::vector<FloorPath> floor_paths;
  for (auto it = std::rbegin(palvex::kEveryLevel); it != std::rend(palvex::kEveryLevel); ++it) {
    const palvex::Level level = *it;
    const FloorFn fn = floor_for(level);
    if (fn == nullptr) continue;
    const std::string path = palvex::level_name(level);
    for (FrameClass& c : frames) {
      check_or_abort("path/" + path, c, BaselineStep(), PathStep(level));
      add_case("path/" + path + "/" + c.name, c, kMxcsrDefault, [level] { return PathStep(level); });
    }
    add_case("path/" + path + "/floor", frames.front(), kMxcsrDefault, [fn] { return PathFloor(fn); });
    add_case("path/" + path + "/exact_scaling_floor", frames.front(), kMxcsrDefault,
             [fn, level] { return PathFloor(fn, palvex::kernels_for(level)); });
    floor_paths.push_back({path});
  }
  std::printf("all results equal the baseline's; timing...\n");
  std::fflush(stdout);

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  print_group(collector, frame_group);
  if (const Collector::Figures* copies = collector.find("frame/natural/copies_only")) {
    std::printf("  of which the copies in and out alone (inputValues + outputPicture, natural frames): %.2f us\n",
                copies->fastest_us);
  }
  const std::vector<FloorResult> floors = print_floors(collector, frame_group, floor_paths);
  const GroupResult g = print_group(collector, grey_group);
  const GroupResult m = print_group(collector, map_ad_group);
  const GroupResult s = print_group(collector, signal_group);
  std::vector<Ratio> ratios;
  for (const FloorResult& r : floors) {
    if (r.path.name != "avx2" && r.path.name != "avx512") continue;
    ratios.push_back({"frame step (" + r.path.name + "): slowest class over the natural scene", r.worst_over_natural,
                      r.worst_class, r.complete});
  }
  // The 128-bit level against the portable path and against AVX2.
  if (floor_for(palvex::Level::kSse41) != nullptr) {
    const LevelSpeedup p = level_speedup(collector, frame_group, "sse41", "scalar");
    const LevelSpeedup a = level_speedup(collector, frame_group, "avx2", "sse41");
    ratios.insert(ratios.end(), {
        {"frame step (sse41): the portable path's time over sse41's, natural", p.natural, "natural", p.complete},
        {"frame step (sse41): the portable path's time over sse41's, lowest", p.lowest, p.lowest_class, p.complete},
        {"frame step (sse41): sse41's time over avx2's, natural", a.natural, "natural",
         a.complete && floor_for(palvex::Level::kAvx2) != nullptr},
    });
  }
  ratios.insert(ratios.end(), {
      {"Map16BitToGrey8: lowest speed-up over the baseline", g.lowest_ratio, g.lowest_class, g.complete},
      {"Map16BitToGrey8: slowest class over the natural codes", g.worst_over_natural, g.worst_class, g.complete},
      {"MapVotageToAD: lowest speed-up over the baseline", m.lowest_ratio, m.lowest_class, m.complete},
      {"MapVotageToAD: slowest class over the ordinary voltages", m.worst_over_natural, m.worst_class, m.complete},
      {"SignalConvert: lowest speed-up over the baseline", s.lowest_ratio, s.lowest_class, s.complete},
  });
  print_ratios(ratios);
  print_environment(collector, kMxcsrDefault, kMxcsrFtzDazRz, environment);
  // A report, not a gate: timings depend on the machine and its load.
  return 0;
}
