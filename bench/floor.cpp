/*
 * Returns the floor function for a processor level. kScalar always gets the plain-loop passes
 * defined here. Any other level gets null when the processor does not support it, and otherwise
 * the passes of the kFloor entry built for that level. The plain loops do the same three passes as
 * the wide ones in floor_level.hpp.
 */
#include "floor.hpp"

#include <algorithm>
#include <cstring>

#include "core/model_constants.hpp"
#include "core/palvex_core.hpp"

namespace bench {

// kFloor<Name> for each level of PALVEX_BUILT_LEVELS (floor_level.hpp).
#define PALVEX_DECLARE_FLOOR(Name, name, flags, detected) extern const FloorAtLevel kFloor##Name;
// Expands to one extern declaration per built level; each definition lives in that level's own
// unit.
PALVEX_BUILT_LEVELS(PALVEX_DECLARE_FLOOR)
#undef PALVEX_DECLARE_FLOOR

namespace {

// The floor's passes (floor.hpp) as plain loops: the portable path's width.
uint64_t portable_floor(const unsigned char* input, float* scaled, uint16_t* ad, uint8_t* grey, int32_t n,
                        const palvex::Kernels* exact) {
  const float gain = static_cast<float>(palvex::kScaleFactor / palvex::kVoltageLimit);
  if (exact != nullptr) palvex::call_in_env(exact, exact->limit_scale_code, input, scaled, ad, n);
  // With `exact` set, the kernel has already filled `scaled` and `ad`, so this condition skips the
  // plain first pass entirely.
  for (int32_t i = 0; exact == nullptr && i < n; ++i) {
    float v;
    std::memcpy(&v, input + 4 * static_cast<size_t>(i), sizeof v);
    scaled[i] = std::min(palvex::kVoltageLimitSingle, std::max(0.0f, v)) * gain;
    ad[i] = static_cast<uint16_t>(static_cast<uint32_t>(palvex::truncate_to_i32(scaled[i])));
  }
  uint64_t counts = 0;
  // Each comparison adds 0 or 1: a code of 500 adds 1, and a code of 30000 adds nothing.
  for (int32_t i = 0; i < n; ++i) counts += (ad[i] < 1000) + (ad[i] > 60000);
  for (int32_t i = 0; i < n; ++i) {
    // Truncation goes toward zero before the clamp: code 0 gives -3.5, which becomes -3 and then
    // 0; code 65535 gives 252.0865, which becomes 252.
    const int32_t g = static_cast<int32_t>(static_cast<float>(ad[i]) * 0.0039f + -3.5f);
    grey[i] = static_cast<uint8_t>(g < 0 ? 0 : (g > 255 ? 255 : g));
  }
  return counts;
}

}  // namespace

FloorFn floor_for(palvex::Level level) {
  if (level == palvex::Level::kScalar) return portable_floor;
  if (!palvex::level_supported(level)) return nullptr;
#define PALVEX_FLOOR(Name, name, flags, detected) &kFloor##Name,
  // The trailing null keeps the array non-empty when no level is built, and the loop skips it.
  const FloorAtLevel* const built[] = {PALVEX_BUILT_LEVELS(PALVEX_FLOOR) nullptr};
#undef PALVEX_FLOOR
  for (const FloorAtLevel* f : built)
    if (f != nullptr && f->level == level) return f->passes;
  return nullptr;
}

}  // namespace bench
