// The FMU's known-answer frames (Y8_320X256/Fmu/camera/known_answers.*),
// from a plain implementation of the frame step written here, apart from the
// model's code: each step in the precision the model documents, in order.
//
//   known_answer_search verify   each stored frame: the digest of this step's
//                                results is the stored one, and each fault
//                                the frame is there for changes at least the
//                                expected number of elements (exit status 1
//                                when not)
//   known_answer_search search   candidate bands for the contraction frame:
//                                prints each band that beats the best so far
//
// Faults: the grey mapping's product and sum fused into one multiply-add, or
// summed in double; the lower limit as a max (-0.0 becomes +0.0); the AD
// code's division as a multiplication by the reciprocal, or by 16383 / 3.33;
// subnormal samples and results flushed to zero.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "known_answers.hpp"

namespace {

using zentor_fmu::KnownAnswerFrame;
using zentor_fmu::ModelValues;
constexpr size_t kN = zentor_fmu::kFrameElements;

enum Fault { kNone, kFused, kSummedInDouble, kMaxLimit, kReciprocal, kCombinedFactor, kFlushed, kFaults };
const char* const kFaultNames[kFaults] = {"none",       "fused multiply-add", "sum in double", "max for the limit",
                                          "reciprocal", "16383 / 3.33",       "flush to zero"};

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

struct Results {
  std::vector<float> scaled = std::vector<float>(kN);
  std::vector<uint16_t> ad = std::vector<uint16_t>(kN);
  std::vector<uint8_t> grey = std::vector<uint8_t>(kN);
};

float flushed(float x) { return std::fpclassify(x) == FP_SUBNORMAL ? std::copysign(0.0f, x) : x; }

// The frame step on `volts` with one fault (or none).
Results step(const float* volts, int32_t brightness, int32_t contrast, Fault fault) {
  Results r;
  const float full_scale = 3.33f;
  for (size_t i = 0; i < kN; ++i) {
    float v = fault == kFlushed ? flushed(volts[i]) : volts[i];
    if (fault == kMaxLimit) {
      if (!(v > 0.0f) && !std::isnan(v)) v = 0.0f;  // -0.0 too
    } else if (v < 0.0f) {
      v = 0.0f;
    }
    if (static_cast<double>(v) > 3.3) v = 3.3f;
    float s = static_cast<float>((static_cast<double>(v) / 3.3) * 16383.0);
    if (fault == kFlushed) s = flushed(s);
    r.scaled[i] = s;
    float p;
    if (fault == kReciprocal) {
      p = (s * (1.0f / full_scale)) * 16383.0f;
    } else if (fault == kCombinedFactor) {
      p = s * (16383.0f / full_scale);
    } else {
      const float q = s / full_scale;
      p = q * 16383.0f;
    }
    const int32_t c = p >= -2147483648.0f && p < 2147483648.0f ? static_cast<int32_t>(p) : INT32_MIN;
    r.ad[i] = static_cast<uint16_t>(static_cast<uint32_t>(c));
  }
  std::vector<int32_t> histogram(65536, 0);
  for (uint16_t code : r.ad) ++histogram[code];
  const int32_t sigma = static_cast<int32_t>(static_cast<double>(kN) * 0.05);
  int32_t sum = 0, lo = 0, hi = 0;
  for (int32_t c = 0; c < 65536; ++c) {
    sum += histogram[c];
    if (sum >= sigma) {
      lo = c;
      break;
    }
  }
  sum = 0;
  for (int32_t c = 65535; c >= 0; --c) {
    sum += histogram[c];
    if (sum >= sigma) {
      hi = c;
      break;
    }
  }
  const int32_t b = std::clamp(brightness, 0, 100), ct = std::clamp(contrast, 0, 100);
  const float width_factor = static_cast<float>(256.0 / static_cast<double>(hi - lo + 1));
  const float k = static_cast<float>(b / 100.0) * width_factor;
  const float centre = static_cast<float>(lo + hi);
  const float product = centre * k;
  const float half = product / 2.0f;
  const float r_ = 128.0f - half;
  const float c = static_cast<float>(ct / 100.0) * r_;
  for (size_t i = 0; i < kN; ++i) {
    const float x = static_cast<float>(r.ad[i]);
    float z;
    if (fault == kFused) {
      z = std::fmaf(x, k, c);
    } else if (fault == kSummedInDouble) {
      z = static_cast<float>(static_cast<double>(x) * k + c);
    } else {
      const float y = x * k;
      z = y + c;
    }
    const int32_t n = static_cast<int32_t>(z);
    r.grey[i] = static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
  }
  return r;
}

size_t differences(const Results& a, const Results& b) {
  size_t n = 0;
  for (size_t i = 0; i < kN; ++i) {
    n += bits_of(a.scaled[i]) != bits_of(b.scaled[i]) || a.ad[i] != b.ad[i] || a.grey[i] != b.grey[i];
  }
  return n;
}

uint64_t fnv1a(uint64_t h, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) h = (h ^ ((value >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
  return h;
}

uint64_t digest(const Results& r) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (float s : r.scaled) h = fnv1a(h, bits_of(s), 4);
  for (uint16_t a : r.ad) h = fnv1a(h, a, 2);
  for (uint8_t g : r.grey) h = fnv1a(h, g, 1);
  return h;
}

// The frame's samples, as the FMU makes them.
std::vector<float> samples_of(const KnownAnswerFrame& frame) {
  auto values = std::make_unique<ModelValues>();
  zentor_fmu::fill_known_answer_frame(frame, *values);
  return std::vector<float>(values->voltage, values->voltage + kN);
}

// The faults each stored frame is there for, with the least number of
// elements each must change.
struct Exposure {
  const char* frame_start;
  Fault fault;
  size_t at_least;
};
constexpr Exposure kExposures[] = {
    {"special values", kMaxLimit, 50},
    {"special values", kFlushed, 500},
    {"divisions by the full-scale voltage", kReciprocal, 500},
    {"divisions by the full-scale voltage", kCombinedFactor, 500},
    {"products on either side", kFused, 50000},
    {"products on either side", kSummedInDouble, 50000},
};

int verify() {
  int failures = 0;
  for (const KnownAnswerFrame& frame : zentor_fmu::kKnownAnswerFrames) {
    const std::vector<float> volts = samples_of(frame);
    const Results plain = step(volts.data(), frame.brightness, frame.contrast, kNone);
    const uint64_t d = digest(plain);
    std::printf("%s: digest 0x%016llX, stored 0x%016llX\n", frame.name, static_cast<unsigned long long>(d),
                static_cast<unsigned long long>(frame.digest));
    failures += d != frame.digest;
    for (const Exposure& e : kExposures) {
      if (std::strncmp(frame.name, e.frame_start, std::strlen(e.frame_start)) != 0) continue;
      const size_t n = differences(plain, step(volts.data(), frame.brightness, frame.contrast, e.fault));
      std::printf("  %s changes %zu elements (at least %zu)\n", kFaultNames[e.fault], n, e.at_least);
      failures += n < e.at_least;
    }
  }
  return failures == 0 ? 0 : 1;
}

// Narrow bands between 0.5 and 2.5 mV at several settings, for the frame
// that exposes contraction: the fewer of the two changes counts.
int search() {
  uint64_t draw = 0xC0FFEE00ull;
  auto next = [&draw] {
    uint64_t z = (draw += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  const uint32_t low = bits_of(0.0005f), high = bits_of(0.0025f);
  size_t best = 0;
  for (int candidate = 0; candidate < 4000; ++candidate) {
    KnownAnswerFrame f{"candidate", 0, 0, 0, 0, 100, 100, 0};
    f.seed = 0xC0FFEE00ull + static_cast<uint64_t>(candidate);
    f.low_bits = low + static_cast<uint32_t>(next() % (high - low));
    f.span = 1 + static_cast<uint32_t>(next() % 20000);
    if (candidate % 3 != 0) {
      f.brightness = static_cast<int32_t>(next() % 101);
      f.contrast = static_cast<int32_t>(next() % 101);
    }
    const std::vector<float> volts = samples_of(f);
    const Results plain = step(volts.data(), f.brightness, f.contrast, kNone);
    const size_t fused = differences(plain, step(volts.data(), f.brightness, f.contrast, kFused));
    const size_t in_double = differences(plain, step(volts.data(), f.brightness, f.contrast, kSummedInDouble));
    if (std::min(fused, in_double) > best) {
      best = std::min(fused, in_double);
      std::printf("low 0x%08X span %u seed 0x%llX brightness %d contrast %d: fused %zu, in double %zu\n",
                  f.low_bits, f.span, static_cast<unsigned long long>(f.seed), f.brightness, f.contrast, fused,
                  in_double);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "verify") return verify();
  if (mode == "search") return search();
  std::fprintf(stderr, "usage: %s verify|search\n", argv[0]);
  return 2;
}
