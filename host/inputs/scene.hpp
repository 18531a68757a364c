// Built-in synthetic infrared scenes, turned into detector voltages through
// the plug-in's detector signal model.
//
// A scene draws a radiance picture r in 0..1 per pixel. Its exposure turns r
// into optical power on each detector, P = P_lo + r * (P_hi - P_lo), and the
// signal model turns power into volts. SignalConvert is linear in power (at a
// fixed integration time), so it is called only twice, at set-up, for the
// offset and the volts per unit of power; every pixel then costs a multiply
// and an add.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin.hpp"

namespace simhost {

// The detector's voltage as a linear function of optical power at one
// integration time, measured through SignalConvert.
struct SignalModel {
  float offset = 0.0f;  // volts at zero power
  float gain = 0.0f;    // volts per unit of optical power

  static SignalModel measure(SignalConvertFn* signal_convert, float integration_time);
  float volts(float power) const { return offset + gain * power; }
};

// Integration time every scene uses (the signal model's time unit is the
// caller's; with 1e-3 a unit of power gives about a volt).
inline constexpr float kSceneIntegrationTime = 1.0e-3f;

// The camera's AD stage keeps the low 16 bits of its codes, so the grey
// picture wraps around every 65,536 codes: about 2.68 mV at the detector.
// Scenes meant to be looked at keep their contrast inside one such period.
double ad_wrap_period_volts();

class Scene {
 public:
  virtual ~Scene() = default;
  const std::string& name() const { return name_; }
  // Writes the 81,920 detector voltages of frame `index`, row by row.
  void render(std::uint64_t index, float* volts);

 protected:
  // `low` and `high` are the detector voltages that r = 0 and r = 1 give.
  Scene(std::string name, const SignalModel& model, double low, double high);
  // Writes the radiance picture of frame `index` (81,920 values, 0..1).
  virtual void radiance(std::uint64_t index, float* r) = 0;

 private:
  std::string name_;
  SignalModel model_;
  float power_low_;
  float power_span_;
  std::vector<float> radiance_;
};

struct SceneInfo {
  const char* name;
  const char* description;
};

// The scenes, the default first.
const std::vector<SceneInfo>& scene_catalogue();

// Throws UsageError for an unknown name.
std::unique_ptr<Scene> make_scene(const std::string& name, std::uint64_t seed, const SignalModel& model);

}  // namespace simhost
