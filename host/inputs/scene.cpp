#include "inputs/scene.hpp"

#include <algorithm>
#include <cmath>

#include "common/error.hpp"
#include "common/rng.hpp"
#include "core/model_constants.hpp"
#include "plugin/frame_geometry.hpp"

namespace simhost {

SignalModel SignalModel::measure(SignalConvertFn* signal_convert, float integration_time) {
  float electrons = 0.0f, volts0 = 0.0f, volts1 = 0.0f, eta = 0.0f;
  signal_convert(0.0f, integration_time, &electrons, &volts0, &eta);
  signal_convert(1.0f, integration_time, &electrons, &volts1, &eta);
  SignalModel model;
  model.offset = volts0;
  model.gain = volts1 - volts0;
  if (!std::isfinite(model.offset) || !std::isfinite(model.gain) || !(model.gain > 0.0f)) {
    throw HostError("the plug-in's SignalConvert gives no usable voltage response (offset " +
                    std::to_string(model.offset) + " V, " + std::to_string(model.gain) +
                    " V per unit power)");
  }
  return model;
}

double ad_wrap_period_volts() {
  // Detector volts -> 0..16383 over 0..3.3 V -> AD codes at 16383 per 3.33 V
  // full scale (3.33 as the camera stores it, in single precision).
  const double codes_per_volt = (palvex::kScaleFactor / palvex::kVoltageLimit) *
                                (palvex::kFullScaleModel / static_cast<double>(palvex::kModelFullScaleVoltage));
  return 65536.0 / codes_per_volt;
}

Scene::Scene(std::string name, const SignalModel& model, double low, double high)
    : name_(std::move(name)),
      model_(model),
      power_low_(static_cast<float>((low - model.offset) / model.gain)),
      power_span_(static_cast<float>((high - low) / model.gain)),
      radiance_(kFrameSamples) {}

void Scene::render(std::uint64_t index, float* volts) {
  radiance(index, radiance_.data());
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    volts[i] = model_.volts(power_low_ + power_span_ * radiance_[i]);
  }
}

namespace {

constexpr int W = kFrameWidth;
constexpr int H = kFrameHeight;

// Detector voltages of a scene window: `from` and `to` in AD wrap periods,
// counted from the period boundary nearest below 1.5 V.
std::pair<double, double> window(double from, double to) {
  const double period = ad_wrap_period_volts();
  const double base = std::floor(1.5 / period) * period;
  return {base + from * period, base + to * period};
}

// Smooth random texture in 0..1: random values on a lattice of `cell`
// pixels, blended with smoothstep weights.
std::vector<float> value_noise(Rng& rng, int cell) {
  const int gw = W / cell + 2, gh = H / cell + 2;
  std::vector<float> lattice(static_cast<std::size_t>(gw * gh));
  for (float& v : lattice) v = rng.uniform();
  std::vector<float> out(kFrameSamples);
  for (int y = 0; y < H; ++y) {
    const float fy = static_cast<float>(y) / static_cast<float>(cell);
    const int gy = static_cast<int>(fy);
    float ty = fy - static_cast<float>(gy);
    ty = ty * ty * (3.0f - 2.0f * ty);
    for (int x = 0; x < W; ++x) {
      const float fx = static_cast<float>(x) / static_cast<float>(cell);
      const int gx = static_cast<int>(fx);
      float tx = fx - static_cast<float>(gx);
      tx = tx * tx * (3.0f - 2.0f * tx);
      const float a = lattice[gy * gw + gx], b = lattice[gy * gw + gx + 1];
      const float c = lattice[(gy + 1) * gw + gx], d = lattice[(gy + 1) * gw + gx + 1];
      const float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
      out[static_cast<std::size_t>(y * W + x)] = top + (bottom - top) * ty;
    }
  }
  return out;
}

// Adds a warm elliptical blob (Gaussian profile) centred at (cx, cy).
void add_blob(float* r, float cx, float cy, float sx, float sy, float amplitude) {
  const int x0 = std::max(0, static_cast<int>(std::floor(cx - 3.0f * sx)));
  const int x1 = std::min(W - 1, static_cast<int>(std::ceil(cx + 3.0f * sx)));
  const int y0 = std::max(0, static_cast<int>(std::floor(cy - 3.0f * sy)));
  const int y1 = std::min(H - 1, static_cast<int>(std::ceil(cy + 3.0f * sy)));
  for (int y = y0; y <= y1; ++y) {
    const float dy = (static_cast<float>(y) - cy) / sy;
    for (int x = x0; x <= x1; ++x) {
      const float dx = (static_cast<float>(x) - cx) / sx;
      r[y * W + x] += amplitude * std::exp(-0.5f * (dx * dx + dy * dy));
    }
  }
}

// Adds per-pixel temporal noise of the given size and clamps to 0..1.
void add_noise_and_clamp(float* r, std::uint64_t seed, std::uint64_t index, float sigma) {
  Rng rng(seed ^ (0xA24BAED4963EE407ull * (index + 1)));
  const float scale = sigma * 2.4494897f;  // triangular noise has sigma 1/sqrt(6)
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    r[i] = std::clamp(r[i] + scale * rng.triangular(), 0.0f, 1.0f);
  }
}

// Position along a track that leaves one side of the frame and comes back in
// on the other, `margin` pixels outside the frame on either side.
float wrap_track(float start, float speed, std::uint64_t index, float margin) {
  const float span = static_cast<float>(W) + 2.0f * margin;
  float x = std::fmod(start + speed * static_cast<float>(index % 100000u), span);
  if (x < 0.0f) x += span;
  return x - margin;
}

// Warm targets moving over a sky that brightens towards the horizon and a
// textured ground, with fixed column pattern and temporal sensor noise.
class SkyScene : public Scene {
 public:
  SkyScene(std::uint64_t seed, const SignalModel& model)
      : Scene("sky", model, window(0.1, 0.9).first, window(0.1, 0.9).second), seed_(seed),
        background_(kFrameSamples) {
    Rng rng(seed);
    const std::vector<float> clouds = value_noise(rng, 48);
    const std::vector<float> coarse = value_noise(rng, 14);
    const std::vector<float> fine = value_noise(rng, 4);
    std::vector<float> columns(W);
    for (float& c : columns) c = 0.004f * rng.triangular();
    horizon_ = 150.0f + 16.0f * rng.uniform();
    for (int y = 0; y < H; ++y) {
      const float fy = static_cast<float>(y);
      for (int x = 0; x < W; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * W + x);
        float r;
        if (fy < horizon_) {
          const float height = fy / horizon_;  // 0 at the top, 1 at the horizon
          r = 0.10f + 0.30f * height * height + 0.07f * (clouds[i] - 0.5f) * (1.0f - height);
        } else {
          const float depth = (fy - horizon_) / (static_cast<float>(H) - horizon_);
          r = 0.44f + 0.10f * depth + 0.20f * (0.65f * coarse[i] + 0.35f * fine[i] - 0.5f);
        }
        background_[i] = r + columns[static_cast<std::size_t>(x)];
      }
    }
    for (float& s : starts_) s = static_cast<float>(W) * rng.uniform();
  }

 protected:
  void radiance(std::uint64_t index, float* r) override {
    std::copy(background_.begin(), background_.end(), r);
    const float t = static_cast<float>(index % 100000u);
    // A jet crossing the sky left to right, its exhaust hotter than its body.
    const float jx = wrap_track(starts_[0], 2.3f, index, 40.0f);
    const float jy = 48.0f + 10.0f * std::sin(0.05f * t);
    add_blob(r, jx, jy, 9.0f, 3.0f, 0.45f);
    add_blob(r, jx - 8.0f, jy, 2.5f, 1.5f, 0.35f);
    // A slower aircraft lower down, right to left.
    const float ax = wrap_track(starts_[1], -1.1f, index, 30.0f);
    add_blob(r, ax, horizon_ - 55.0f + 6.0f * std::sin(0.031f * t + 1.0f), 6.0f, 2.5f, 0.40f);
    // A vehicle on the ground with a warm engine.
    const float vx = wrap_track(starts_[2], 0.8f, index, 30.0f);
    const float vy = horizon_ + 0.45f * (static_cast<float>(H) - horizon_);
    add_blob(r, vx, vy, 11.0f, 4.5f, 0.40f);
    add_blob(r, vx + 7.0f, vy - 1.0f, 3.0f, 2.0f, 0.20f);
    add_noise_and_clamp(r, seed_, index, 0.006f);
  }

 private:
  std::uint64_t seed_;
  std::vector<float> background_;
  float horizon_ = 160.0f;
  float starts_[3] = {0.0f, 0.0f, 0.0f};
};

// Test pattern: eight grey bars, a scrolling ramp below them and a warm disc
// circling over the bars.
class BarsScene : public Scene {
 public:
  BarsScene(std::uint64_t seed, const SignalModel& model)
      : Scene("bars", model, window(0.1, 0.9).first, window(0.1, 0.9).second), seed_(seed) {
    Rng rng(seed);
    phase_ = rng.uniform();
  }

 protected:
  void radiance(std::uint64_t index, float* r) override {
    const int bar_rows = H * 3 / 5;
    const float shift = static_cast<float>(index % 200u) / 200.0f + phase_;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        float v;
        if (y < bar_rows) {
          v = (static_cast<float>(x * 8 / W) + 0.5f) / 8.0f;
        } else {
          v = static_cast<float>(x) / static_cast<float>(W) + shift;
          v -= std::floor(v);
        }
        r[y * W + x] = v;
      }
    }
    const float angle = 0.04f * static_cast<float>(index % 100000u) + 6.2831853f * phase_;
    add_blob(r, 160.0f + 110.0f * std::cos(angle), 76.0f + 45.0f * std::sin(angle), 7.0f, 7.0f, 0.6f);
    add_noise_and_clamp(r, seed_, index, 0.004f);
  }

 private:
  std::uint64_t seed_;
  float phase_ = 0.0f;
};

// A drifting diagonal ramp six AD wrap periods deep: shows the camera's
// wrap-around of the 16-bit codes as repeating bands.
class RampScene : public Scene {
 public:
  RampScene(std::uint64_t seed, const SignalModel& model)
      : Scene("ramp", model, window(0.05, 6.05).first, window(0.05, 6.05).second), seed_(seed) {}

 protected:
  void radiance(std::uint64_t index, float* r) override {
    const float drift = static_cast<float>(index % 320u);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        float u = (static_cast<float>(x) + drift) / static_cast<float>(W);
        u -= std::floor(u);
        r[y * W + x] = 0.8f * u + 0.2f * static_cast<float>(y) / static_cast<float>(H);
      }
    }
    add_noise_and_clamp(r, seed_, index, 0.0005f);
  }

 private:
  std::uint64_t seed_;
};

}  // namespace

const std::vector<SceneInfo>& scene_catalogue() {
  static const std::vector<SceneInfo> scenes = {
      {"sky", "warm aircraft and a vehicle moving over a sky-to-ground background, with sensor noise"},
      {"bars", "test pattern: eight grey bars, a scrolling ramp and a circling warm disc"},
      {"ramp", "a drifting ramp six AD wrap periods deep, showing the 16-bit code wrap-around"},
  };
  return scenes;
}

std::unique_ptr<Scene> make_scene(const std::string& name, std::uint64_t seed, const SignalModel& model) {
  if (name == "sky") return std::make_unique<SkyScene>(seed, model);
  if (name == "bars") return std::make_unique<BarsScene>(seed, model);
  if (name == "ramp") return std::make_unique<RampScene>(seed, model);
  std::string known;
  for (const SceneInfo& s : scene_catalogue()) known += (known.empty() ? "" : ", ") + std::string(s.name);
  throw UsageError("unknown scene '" + name + "' (known: " + known + ")");
}

}  // namespace simhost
