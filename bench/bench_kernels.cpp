// Benchmark suite: each case of the library beside its baseline (the plain
// transliteration in baseline.cpp), all in one process, then a table of the
// ratios against their targets. Each time is the fastest of the repetitions.
#include <benchmark/benchmark.h>
#include <math.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "IrModel.h"
#include "baseline.hpp"
#include "core/kernels.hpp"
#include "frame_step.hpp"

namespace {

constexpr int32_t kFrame = zentor::kFrameSamples;

float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// One frame of a scene; `frame` numbers the frames of a sequence: the warm
// object drifts by a pixel per frame and the sensor noise is new each frame.
std::vector<float> scene(const std::string& kind, int frame = 0) {
  std::vector<float> v(kFrame);
  std::mt19937 rng(11 + frame);
  if (kind == "natural") {
    // A smooth warm object on a cooler background, with sensor noise.
    std::normal_distribution<float> noise(0.0f, 0.004f);
    for (int32_t i = 0; i < kFrame; ++i) {
      const float x = static_cast<float>(i % 320) - 160.0f, y = static_cast<float>(i / 320) - 128.0f;
      const float ox = x - static_cast<float>(frame);
      v[i] = 0.8f + 1.6f * std::exp(-(ox * ox + y * y) / 3000.0f) + 0.2f * std::sin(0.02f * x) + noise(rng);
    }
  } else if (kind == "flat") {
    for (auto& s : v) s = 1.25f;
  } else {  // arbitrary bit patterns: NaNs, infinities, negatives, subnormals
    for (auto& s : v) s = from_bits(static_cast<uint32_t>(rng()));
  }
  return v;
}

// The frames a case cycles through: one for a still scene; 16 for the
// sequence, a natural scene in motion.
std::vector<std::vector<float>> scenes(const std::string& kind) {
  if (kind != "sequence") return {scene(kind)};
  std::vector<std::vector<float>> frames;
  for (int f = 0; f < 16; ++f) frames.push_back(scene("natural", f));
  return frames;
}

// ---- Frame step: inputValues + run + outputPicture -----------------------------------

void frame_baseline(benchmark::State& st, std::string kind) {
  auto in = scenes(kind);
  std::vector<char> out(kFrame);
  baseline::Model m{};
  if (!baseline::init(m)) std::abort();
  size_t f = 0;
  for (auto _ : st) {
    baseline::inputValues(m, in[f].data(), kFrame * 4);
    baseline::run(m);
    baseline::outputPicture(m, out.data(), kFrame);
    benchmark::DoNotOptimize(out.data());
    f = f + 1 == in.size() ? 0 : f + 1;
  }
  baseline::terminate(m);
}

void frame_model(benchmark::State& st, std::string kind) {
  auto in = scenes(kind);
  std::vector<char> out(kFrame), want(kFrame);
  if (!init(InitParam{})) std::abort();
  // Each of the plug-in's frames equals the baseline's before anything is
  // timed (twice round, so that each frame also follows another).
  baseline::Model m{};
  if (!baseline::init(m)) std::abort();
  for (size_t k = 0; k < 2 * in.size(); ++k) {
    auto& frame = in[k % in.size()];
    baseline::inputValues(m, frame.data(), kFrame * 4);
    baseline::run(m);
    baseline::outputPicture(m, want.data(), kFrame);
    inputValues(frame.data(), kFrame * 4);
    run();
    outputPicture(out.data(), kFrame);
    if (out != want) {
      std::fprintf(stderr, "frame %s: plug-in and baseline differ\n", kind.c_str());
      std::abort();
    }
  }
  baseline::terminate(m);
  size_t f = 0;
  for (auto _ : st) {
    inputValues(in[f].data(), kFrame * 4);
    run();
    outputPicture(out.data(), kFrame);
    benchmark::DoNotOptimize(out.data());
    f = f + 1 == in.size() ? 0 : f + 1;
  }
  terminate_01();
}

// The step of a frame on the AVX2 path whatever the processor offers, with
// the copies in and out the plug-in makes: what a processor without AVX-512
// gets (roughly: its caches and clock differ). Skipped where AVX2 is missing.
void frame_avx2(benchmark::State& st, std::string kind) {
  if (!palvex::isa_supported(palvex::Isa::kAvx2)) {
    st.SkipWithError("no AVX2");
    return;
  }
  auto in = scenes(kind);
  std::vector<char> input(kFrame * 4);
  std::vector<float> convert(kFrame);
  std::vector<uint16_t> ad(kFrame);
  std::vector<uint8_t> grey(kFrame), out(kFrame), want(kFrame);
  palvex::WindowHint hint;
  size_t f = 0;
  auto step = [&] {
    std::memcpy(input.data(), in[f].data(), input.size());
    zentor::frame_step_on(palvex::Isa::kAvx2, reinterpret_cast<const unsigned char*>(input.data()), convert.data(),
                          ad.data(), grey.data(), &hint);
    std::memcpy(out.data(), grey.data(), out.size());
  };
  step();
  zentor::frame_step_scalar(reinterpret_cast<const unsigned char*>(input.data()), convert.data(), ad.data(),
                            want.data());
  if (out != want) std::abort();
  for (auto _ : st) {
    step();
    benchmark::DoNotOptimize(out.data());
    f = f + 1 == in.size() ? 0 : f + 1;
  }
}

// ---- Map16BitToGrey8 ------------------------------------------------------------------------

std::vector<uint16_t> codes(int32_t n) {
  // AD codes of the natural scene as the frame step makes them.
  auto in = scene("natural");
  std::vector<float> conv(kFrame);
  std::vector<uint16_t> ad(kFrame);
  zentor::scale_map_scalar(reinterpret_cast<const unsigned char*>(in.data()), conv.data(), ad.data(), kFrame);
  std::vector<uint16_t> out(n);
  for (int32_t i = 0; i < n; ++i) out[i] = ad[(static_cast<int64_t>(i) * 4099) % kFrame];
  return out;
}

void grey_baseline(benchmark::State& st) {
  auto in = codes(static_cast<int32_t>(st.range(0)));
  std::vector<uint8_t> out(in.size());
  for (auto _ : st) {
    baseline::Map16BitToGrey8(out.data(), in.data(), static_cast<int32_t>(in.size()), 100, 100);
    benchmark::DoNotOptimize(out.data());
  }
}

void grey_library(benchmark::State& st) {
  auto in = codes(static_cast<int32_t>(st.range(0)));
  std::vector<uint8_t> out(in.size()), want(in.size());
  baseline::Map16BitToGrey8(want.data(), in.data(), static_cast<int32_t>(in.size()), 100, 100);
  palvex::map16_to_grey8(out.data(), in.data(), static_cast<int32_t>(in.size()), 100, 100);
  if (out != want) std::abort();
  for (auto _ : st) {
    palvex::map16_to_grey8(out.data(), in.data(), static_cast<int32_t>(in.size()), 100, 100);
    benchmark::DoNotOptimize(out.data());
  }
}

// ---- MapVotageToAD ---------------------------------------------------------------------------

std::vector<float> voltages() {
  std::vector<float> v(kFrame);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(0.0f, 3.33f);
  for (auto& s : v) s = d(rng);
  return v;
}

void map_ad_baseline(benchmark::State& st) {
  auto in = voltages();
  std::vector<uint16_t> out(kFrame);
  for (auto _ : st) {
    baseline::MapVotageToAD65536(out.data(), in.data(), 3.33f, kFrame);
    benchmark::DoNotOptimize(out.data());
  }
}

void map_ad_library(benchmark::State& st) {
  auto in = voltages();
  std::vector<uint16_t> out(kFrame), want(kFrame);
  baseline::MapVotageToAD65536(want.data(), in.data(), 3.33f, kFrame);
  palvex::map_votage_to_ad<palvex::kFullScaleLibrary>(out.data(), in.data(), 3.33f, kFrame);
  if (out != want) std::abort();
  for (auto _ : st) {
    palvex::map_votage_to_ad<palvex::kFullScaleLibrary>(out.data(), in.data(), 3.33f, kFrame);
    benchmark::DoNotOptimize(out.data());
  }
}

// ---- SignalConvert against its own exponentials ------------------------------------------------

// The 3,400 arguments SignalConvert hands to expf: both exponents of every
// wavelength sample.
std::vector<float> exp_arguments() {
  std::vector<float> x;
  for (float ii = 0.77f; ii <= 0.94f; ii = static_cast<float>(static_cast<double>(ii) + 0.0001)) {
    x.push_back((491.0154113769531f / ii) / 100.0f);
    x.push_back(4.910154342651367f / ii);
  }
  return x;
}

void expf_alone(benchmark::State& st) {
  const auto x = exp_arguments();
  for (auto _ : st) {
    float sum = 0.0f;
    for (float a : x) {
      float a2 = a;
      benchmark::DoNotOptimize(a2);  // one real call per argument
      sum += expf(a2);
    }
    benchmark::DoNotOptimize(sum);
  }
  st.counters["calls"] = static_cast<double>(x.size());
}

void signal_library(benchmark::State& st) {
  float count = 0.0f, v3 = 0.0f, eta = 0.0f;
  float power = 1e-9f;
  for (auto _ : st) {
    benchmark::DoNotOptimize(power);
    palvex::signal_convert(power, 0.01f, &count, &v3, &eta);
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(v3);
  }
}

// ---- Ratio table -------------------------------------------------------------------------------

class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> best;  // fastest time per iteration, ns
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations) * 1e9;  // ns
      auto it = best.find(r.benchmark_name());
      if (it == best.end() || t < it->second) best[r.benchmark_name()] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("frame/sequence/avx2", frame_avx2, "sequence")->Unit(benchmark::kMicrosecond);
  for (const char* kind : {"natural", "sequence", "flat", "bits"}) {
    benchmark::RegisterBenchmark((std::string("frame/") + kind + "/baseline").c_str(), frame_baseline, kind)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("frame/") + kind + "/library").c_str(), frame_model, kind)
        ->Unit(benchmark::kMicrosecond);
  }
  for (int64_t n : {81920, 20}) {
    benchmark::RegisterBenchmark("grey8/baseline", grey_baseline)->Arg(n);
    benchmark::RegisterBenchmark("grey8/library", grey_library)->Arg(n);
  }
  benchmark::RegisterBenchmark("map_ad/baseline", map_ad_baseline)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("map_ad/library", map_ad_library)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("signal/expf_alone", expf_alone)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("signal/library", signal_library)->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  struct Target {
    const char* what;
    std::string base, fast;
    double goal;
    bool at_most;  // fast/base must stay below goal (else base/fast above it); goal 0: no target
  };
  const Target targets[] = {
      {"frame step, natural scene", "frame/natural/baseline", "frame/natural/library", 10.0, false},
      {"frame step, natural scene moving", "frame/sequence/baseline", "frame/sequence/library", 10.0, false},
      {"frame step, flat frame", "frame/flat/baseline", "frame/flat/library", 10.0, false},
      {"frame step, arbitrary bits", "frame/bits/baseline", "frame/bits/library", 10.0, false},
      {"Map16BitToGrey8, 81,920 codes", "grey8/baseline/81920", "grey8/library/81920", 8.0, false},
      {"Map16BitToGrey8, 20 codes", "grey8/baseline/20", "grey8/library/20", 20.0, false},
      {"MapVotageToAD, 81,920 voltages", "map_ad/baseline", "map_ad/library", 4.0, false},
      {"SignalConvert / its 3,400 expf", "signal/expf_alone", "signal/library", 1.2, true},
      {"frame step, moving, AVX2 path", "frame/sequence/baseline", "frame/sequence/avx2", 0.0, false},
  };
  std::printf("\npath: %s\n", palvex::isa_name(palvex::active_kernels()->isa));
  std::printf("%-34s %12s %12s %9s %8s\n", "case", "baseline ns", "library ns", "ratio", "target");
  int met = 0, shown = 0;
  for (const Target& t : targets) {
    auto b = rep.best.find(t.base), f = rep.best.find(t.fast);
    if (b == rep.best.end() || f == rep.best.end()) continue;  // filtered out
    const double ratio = t.at_most ? f->second / b->second : b->second / f->second;
    if (t.goal == 0.0) {  // for information
      std::printf("%-34s %12.0f %12.0f %8.2fx (no target)\n", t.what, b->second, f->second, ratio);
      continue;
    }
    const bool ok = t.at_most ? ratio <= t.goal : ratio >= t.goal;
    met += ok ? 1 : 0;
    ++shown;
    std::printf("%-34s %12.0f %12.0f %8.2fx %s%-6.1f %s\n", t.what, b->second, f->second, ratio,
                t.at_most ? "<=" : ">=", t.goal, ok ? "met" : "MISSED");
  }
  // A report, not a gate: timings depend on the machine and its load.
  std::printf("%d of %d targets met\n", met, shown);
  return 0;
}
