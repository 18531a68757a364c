// The input classes of the benchmark suite. Every class is a sequence of
// kSequence different inputs, drawn from a fixed seed so that every run of
// the suite times the same inputs.
#include "inputs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "baseline.hpp"

namespace bench {
namespace {

using Rng = std::mt19937;

float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// kSequence inputs of n elements; element i of input f is gen(rng, f, i),
// drawn in that order from one generator seeded with `seed`.
template <class T, class Gen>
std::vector<std::vector<T>> sequence(int32_t n, unsigned seed, Gen gen) {
  Rng rng(seed);
  std::vector<std::vector<T>> out(kSequence, std::vector<T>(n));
  for (int f = 0; f < kSequence; ++f) {
    for (int32_t i = 0; i < n; ++i) out[f][i] = gen(rng, f, i);
  }
  return out;
}

// Per-input parameters: kSequence draws of `draw(rng, f)`.
template <class Draw>
auto per_input(unsigned seed, Draw draw) {
  Rng rng(seed);
  std::vector<decltype(draw(rng, 0))> out;
  for (int f = 0; f < kSequence; ++f) out.push_back(draw(rng, f));
  return out;
}

// ---- Voltage bit patterns ---------------------------------------------------

float arbitrary_bits(Rng& rng) { return from_bits(static_cast<uint32_t>(rng())); }

// A subnormal of either sign (never a zero).
float subnormal(Rng& rng) {
  const uint32_t r = static_cast<uint32_t>(rng());
  const uint32_t mantissa = (r & 0x007FFFFFu) == 0 ? 1u : (r & 0x007FFFFFu);
  return from_bits((r & 0x80000000u) | mantissa);
}

// A not-a-number of either sign with an arbitrary payload, quiet or signalling.
float not_a_number(Rng& rng) {
  const uint32_t r = static_cast<uint32_t>(rng());
  const uint32_t mantissa = (r & 0x007FFFFFu) == 0 ? 1u : (r & 0x007FFFFFu);
  return from_bits((r & 0x80000000u) | 0x7F800000u | mantissa);
}

// ---- Scenes -------------------------------------------------------------------

// Brightness of a scene, about 0 to 1, at sample i of frame f: a vertical
// gradient with a horizontal ripple, and three warm targets of different
// sizes, each drifting a few pixels per frame in its own direction.
float scene_field(int32_t i, int f) {
  struct Target {
    float x, y, dx, dy, radius, heat;
  };
  static constexpr Target kTargets[] = {
      {60.0f, 80.0f, 3.0f, 1.0f, 18.0f, 0.55f},
      {250.0f, 170.0f, -2.0f, 0.5f, 10.0f, 0.7f},
      {160.0f, 40.0f, 1.5f, 2.0f, 4.0f, 0.9f},
  };
  const float x = static_cast<float>(i % kFrameWidth), y = static_cast<float>(i / kFrameWidth);
  float b = 0.15f + 0.25f * y / 255.0f + 0.05f * std::sin(0.05f * x);
  for (const Target& t : kTargets) {
    const float ox = x - (t.x + t.dx * static_cast<float>(f)), oy = y - (t.y + t.dy * static_cast<float>(f));
    b += t.heat * std::exp(-(ox * ox + oy * oy) / (2.0f * t.radius * t.radius));
  }
  return b;
}

// Frames of the scene spread over lo..hi volts, with new sensor noise in
// every frame (standard deviation `noise` in units of the span); the scene is
// clipped to the span.
std::vector<std::vector<float>> scene_frames(float lo, float hi, float noise, unsigned seed) {
  return sequence<float>(kFrame, seed,
                         [&, d = std::normal_distribution<float>(0.0f, noise)](Rng& rng, int f, int32_t i) mutable {
                           const float t = std::clamp(scene_field(i, f) + d(rng), 0.0f, 1.0f);
                           return std::clamp(lo + (hi - lo) * t, lo, hi);
                         });
}

// The model's AD codes of a frame, as the baseline makes them.
std::vector<uint16_t> ad_codes(const std::vector<float>& frame) {
  baseline::Model m{};
  if (!baseline::init(m)) std::abort();
  baseline::inputValues(m, const_cast<float*>(frame.data()), kFrameBytes);
  baseline::run(m);
  std::vector<uint16_t> codes(m.pY16Data, m.pY16Data + kFrame);
  baseline::terminate(m);
  return codes;
}

// The frame step maps about 2.7 mV onto the 65,536 AD codes, then the codes
// wrap. The voltages of one whole wrap near 1.5 V, first and last, found with
// the baseline on a ramp of consecutive floats.
std::pair<float, float> one_wrap() {
  std::vector<float> ramp(kFrame);
  float v = 1.5f;
  for (float& s : ramp) {
    s = v;
    v = std::nextafter(v, 2.0f);
  }
  const std::vector<uint16_t> codes = ad_codes(ramp);
  int32_t start = -1;
  for (int32_t i = 1; i < kFrame; ++i) {
    if (codes[i] >= codes[i - 1]) continue;
    if (start >= 0) return {ramp[start], ramp[i - 1]};
    start = i;
  }
  std::fprintf(stderr, "bench: no whole wrap of the AD codes found near 1.5 V\n");
  std::abort();
}

// Whether the AD codes of a frame stay within one wrap: ordered by voltage,
// the codes never fall.
bool within_one_wrap(const std::vector<float>& frame) {
  const std::vector<uint16_t> codes = ad_codes(frame);
  std::vector<std::pair<float, uint16_t>> by_voltage(kFrame);
  for (int32_t i = 0; i < kFrame; ++i) by_voltage[i] = {frame[i], codes[i]};
  std::sort(by_voltage.begin(), by_voltage.end());
  for (int32_t i = 1; i < kFrame; ++i) {
    if (by_voltage[i].second < by_voltage[i - 1].second) return false;
  }
  return true;
}

// ---- Codes --------------------------------------------------------------------

uint16_t code_near(float x) { return static_cast<uint16_t>(std::lround(std::clamp(x, 0.0f, 65535.0f))); }

uint16_t any_code(Rng& rng) { return static_cast<uint16_t>(rng()); }

}  // namespace

std::vector<FrameClass> frame_classes() {
  std::vector<FrameClass> c;
  c.push_back({"natural", "natural moving scene, 0.8 to 2.9 V", scene_frames(0.8f, 2.9f, 0.004f, 101)});

  const auto [first, last] = one_wrap();
  const float span = last - first;
  c.push_back({"narrow", "natural moving scene within one 2.7 mV wrap of the AD codes",
               scene_frames(first + 0.05f * span, first + 0.95f * span, 0.01f, 102)});
  for (const auto& frame : c.back().inputs) {
    if (!within_one_wrap(frame)) {
      std::fprintf(stderr, "bench: a narrow frame's AD codes wrap\n");
      std::abort();
    }
  }

  c.push_back({"blank", "0 V (a new 1 % of the samples -0.0 in each frame)",
               sequence<float>(kFrame, 103, [](Rng& rng, int, int32_t) { return rng() % 100 == 0 ? -0.0f : 0.0f; })});
  c.push_back({"underexposed", "natural scene over -0.5 to 0.15 V, most samples below 0 V",
               scene_frames(-0.5f, 0.15f, 0.01f, 104)});
  c.push_back(
      {"saturated", "natural scene over 3.35 to 4.6 V, all above 3.3 V", scene_frames(3.35f, 4.6f, 0.01f, 105)});
  c.push_back({"uniform", "uniform random voltages, -0.5 to 4 V",
               sequence<float>(kFrame, 106,
                               [d = std::uniform_real_distribution<float>(-0.5f, 4.0f)](
                                   Rng& rng, int, int32_t) mutable { return d(rng); })});
  c.push_back({"bits", "arbitrary 32-bit patterns (NaN, infinities, negatives, subnormals)",
               sequence<float>(kFrame, 107, [](Rng& rng, int, int32_t) { return arbitrary_bits(rng); })});
  c.push_back({"subnormal", "subnormal voltages of either sign",
               sequence<float>(kFrame, 108, [](Rng& rng, int, int32_t) { return subnormal(rng); })});

  // Mixes whose vectors hold samples of both kinds, so that no group of
  // samples at one limit can be taken whole: a random 90 % of the natural
  // scene's samples beyond one limit of the range.
  const auto mostly_beyond = [](const char* name, const char* what, float lo, float hi, unsigned seed) {
    FrameClass mix{name, what, scene_frames(0.8f, 2.9f, 0.004f, seed)};
    Rng rng(seed + 1);
    std::uniform_real_distribution<float> beyond(lo, hi);
    for (auto& frame : mix.inputs) {
      for (float& s : frame) {
        if (rng() % 10 != 0) s = beyond(rng);
      }
    }
    return mix;
  };
  c.push_back(mostly_beyond("mostly_over", "natural scene, a random 90 % of the samples 3.35 to 4.6 V", 3.35f,
                            4.6f, 111));
  c.push_back(mostly_beyond("mostly_under", "natural scene, a random 90 % of the samples -0.5 to -0.01 V",
                            -0.5f, -0.01f, 113));

  // Special values sprinkled into a natural scene: a random 2 % of the
  // samples NaN, an infinity, a subnormal or -0.0.
  FrameClass sprinkled{"specials", "natural moving scene, a random 2 % of the samples NaN, +-inf, subnormal or -0.0",
                       scene_frames(0.8f, 2.9f, 0.004f, 115)};
  Rng special_rng(116);
  for (auto& frame : sprinkled.inputs) {
    for (float& s : frame) {
      if (special_rng() % 50 != 0) continue;
      switch (special_rng() % 4) {
        case 0: s = not_a_number(special_rng); break;
        case 1: s = (special_rng() & 1u) ? INFINITY : -INFINITY; break;
        case 2: s = subnormal(special_rng); break;
        default: s = -0.0f; break;
      }
    }
  }
  c.push_back(std::move(sprinkled));

  FrameClass half_nan{"half_nan", "natural moving scene, a random half of the samples NaN",
                      scene_frames(0.8f, 2.9f, 0.004f, 109)};
  Rng rng(110);
  for (auto& frame : half_nan.inputs) {
    for (float& s : frame) {
      if (rng() & 1u) s = not_a_number(rng);
    }
  }
  c.push_back(std::move(half_nan));
  return c;
}

std::vector<CodeClass> grey_classes(const FrameClass& natural) {
  std::vector<CodeClass> c;
  CodeClass codes{"natural", "AD codes of the natural moving scene", {}};
  for (const auto& frame : natural.inputs) codes.inputs.push_back(ad_codes(frame));
  c.push_back(std::move(codes));

  c.push_back({"uniform", "uniform random codes",
               sequence<uint16_t>(kFrame, 201, [](Rng& rng, int, int32_t) { return any_code(rng); })});

  const auto one = per_input(202, [](Rng& rng, int) { return any_code(rng); });
  c.push_back({"one_code", "one code, another in each array",
               sequence<uint16_t>(kFrame, 203, [&](Rng&, int f, int32_t) { return one[f]; })});

  const auto two = per_input(204, [](Rng& rng, int) {
    const uint16_t a = any_code(rng);
    return std::pair<uint16_t, uint16_t>{a, static_cast<uint16_t>(a + 1 + rng() % 65535)};
  });
  c.push_back({"two_codes", "two codes in random order, another pair in each array",
               sequence<uint16_t>(kFrame, 205, [&](Rng& rng, int f, int32_t) {
                 return (rng() & 1u) ? two[f].first : two[f].second;
               })});

  // A hot disc covering 4.5 % to 5.6 % of the frame, far above the background.
  struct Hot {
    float background, hot, radius, x, y;
  };
  const auto hot = per_input(206, [](Rng& rng, int f) {
    const float radius = std::sqrt((0.045f + 0.0015f * static_cast<float>(f)) * kFrame / 3.14159265f);
    std::uniform_real_distribution<float> x(radius + 1.0f, 319.0f - radius), y(radius + 1.0f, 255.0f - radius);
    return Hot{static_cast<float>(8000 + rng() % 12000), static_cast<float>(45000 + rng() % 15000), radius, x(rng),
               y(rng)};
  });
  c.push_back(
      {"hot_object", "background and a hot object near 5 % of the pixels, far apart",
       sequence<uint16_t>(
           kFrame, 207, [&, d = std::normal_distribution<float>(0.0f, 1.0f)](Rng& rng, int f, int32_t i) mutable {
             const Hot& h = hot[f];
             const float dx = static_cast<float>(i % kFrameWidth) - h.x, dy = static_cast<float>(i / kFrameWidth) - h.y;
             const bool inside = dx * dx + dy * dy <= h.radius * h.radius;
             return inside ? code_near(h.hot + 300.0f * d(rng)) : code_near(h.background + 400.0f * d(rng));
           })});

  const auto ramp = per_input(208, [](Rng& rng, int) {
    const int64_t lo = rng() % 30000;
    return std::pair<int64_t, int64_t>{lo, 2000 + static_cast<int64_t>(rng() % (65535 - lo - 2000))};
  });
  c.push_back({"ramp", "a sorted ramp of codes, another range in each array",
               sequence<uint16_t>(kFrame, 209, [&](Rng&, int f, int32_t i) {
                 return static_cast<uint16_t>(ramp[f].first + i * ramp[f].second / kFrame);
               })});

  c.push_back({"stride16", "every 16th code in a narrow cluster far below the rest (uniform)",
               sequence<uint16_t>(
                   kFrame, 210, [d = std::normal_distribution<float>(0.0f, 1.0f)](Rng& rng, int f, int32_t i) mutable {
                     return i % 16 == 0 ? code_near(3000.0f + 500.0f * static_cast<float>(f) + 50.0f * d(rng))
                                        : static_cast<uint16_t>(20000 + rng() % 40000);
                   })});
  c.push_back({"stride32", "every 32nd code in a narrow cluster far above the rest (normal)",
               sequence<uint16_t>(
                   kFrame, 211, [d = std::normal_distribution<float>(0.0f, 1.0f)](Rng& rng, int f, int32_t i) mutable {
                     return i % 32 == 0 ? code_near(62000.0f - 300.0f * static_cast<float>(f) + 50.0f * d(rng))
                                        : code_near(30000.0f + 3000.0f * d(rng));
                   })});
  return c;
}

CodeClass grey_short_class(const CodeClass& natural_codes) {
  CodeClass c{"short20", "20 natural codes (neighbouring samples)", {}};
  for (int f = 0; f < kSequence; ++f) {
    const auto& codes = natural_codes.inputs[f % natural_codes.inputs.size()];
    const auto start = codes.begin() + (static_cast<int64_t>(f) * 4099 + 160 * kFrameWidth) % (kFrame - kShortCall);
    c.inputs.emplace_back(start, start + kShortCall);
  }
  return c;
}

std::vector<VoltClass> voltage_classes() {
  std::vector<VoltClass> c;
  c.push_back({"ordinary", "uniform random voltages, 0 to 3.33 V",
               sequence<float>(kFrame, 301,
                               [d = std::uniform_real_distribution<float>(0.0f, kMaxVoltage)](
                                   Rng& rng, int, int32_t) mutable { return d(rng); })});
  c.push_back({"subnormal", "subnormal voltages of either sign",
               sequence<float>(kFrame, 302, [](Rng& rng, int, int32_t) { return subnormal(rng); })});
  c.push_back({"bits", "arbitrary 32-bit patterns",
               sequence<float>(kFrame, 303, [](Rng& rng, int, int32_t) { return arbitrary_bits(rng); })});
  return c;
}

SignalClass signal_class() {
  return {"inputs",
          "eight pairs of power and integration time, zero, negative and NaN among them",
          {{1e-9f, 0.01f},
           {0.0f, 0.01f},
           {2.5e-6f, 1e-3f},
           {-1e-9f, 0.02f},
           {1.0f, 1.0f},
           {3e-12f, 0.005f},
           {std::nanf(""), 0.01f},
           {7e-8f, 0.0f}}};
}

}  // namespace bench
