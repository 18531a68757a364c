// libFuzzer target: every wide path of Map16BitToGrey8 and MapVotageToAD
// (both full-scale factors) and of the model's per-sample step against the
// portable path, on arbitrary inputs and settings, each called under an
// arbitrary caller floating-point environment (rounding mode, FTZ, DAZ,
// exception masks and flags). Any difference, a trap, or an environment not
// restored exactly aborts.
//
// Input layout: 4 bytes brightness, 4 bytes contrast, 4 bytes fMaxVoltage,
// 1 byte shape selector, 2 bytes caller MXCSR (control and status bits),
// then the payload, read as 16-bit codes for the grey mapping and as float
// bit patterns for the AD mapping and the per-sample step.
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kernels.hpp"
#include "fuzz_stream.hpp"

namespace {

// Runs f with the caller's MXCSR set to `env`, then checks that the call
// left it exactly so and puts the default back for the harness.
template <class Fn>
void as_caller(uint32_t env, Fn f) {
  _mm_setcsr(env);
  f();
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(palvex::kFpExact);
  if (after != env) std::abort();
}

template <int kFullScale>
void check_map_ad(const palvex::Kernels* k, const std::vector<float>& volt, float max, uint32_t env) {
  const int32_t n = static_cast<int32_t>(volt.size());
  std::vector<uint16_t> want(volt.size() + 1, 0x5A5A), got(volt.size() + 1, 0x5A5A);
  palvex::map_voltage_to_ad_scalar<kFullScale>(want.data(), volt.data(), max, n);
  as_caller(env, [&] { palvex::call_in_env(k, palvex::map_ad_of<kFullScale>(k), got.data(), volt.data(), max, n); });
  if (got != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Stream in(data, size);
  const int32_t brightness = in.take<int32_t>();
  const int32_t contrast = in.take<int32_t>();
  const float max = in.take<float>();
  const uint8_t shape = in.take<uint8_t>();
  // Any control and status bits (bit 6 is DAZ, bits 13-14 the rounding, 15 FTZ).
  const uint32_t env = in.take<uint16_t>();
  const uint8_t* p = in.rest();
  const size_t left = in.left();

  // Codes: as given, or stretched by repetition so that long inputs (and the
  // window search's sampled path) are reached from short fuzz inputs.
  std::vector<uint16_t> codes(left / 2);
  if (!codes.empty()) std::memcpy(codes.data(), p, codes.size() * 2);
  if ((shape & 1) && !codes.empty()) {
    const size_t want = 1 + (static_cast<size_t>(shape) << 9);  // up to ~130,000
    std::vector<uint16_t> longer(want);
    for (size_t i = 0; i < want; ++i) longer[i] = codes[(i * 7 + i / codes.size()) % codes.size()];
    codes.swap(longer);
  }
  std::vector<float> volt(left / 4);
  if (!volt.empty()) std::memcpy(volt.data(), p, volt.size() * 4);

  for (palvex::Level level : palvex::kEveryLevel) {
    const palvex::Kernels* k = palvex::kernels_for(level);
    if (k == nullptr) continue;
    if (!codes.empty()) {
      const int32_t n = static_cast<int32_t>(codes.size());
      std::vector<uint8_t> want(codes.size() + 1, 0xA5), got(codes.size() + 1, 0xA5);
      palvex::map16_to_grey8_scalar(want.data(), codes.data(), n, brightness, contrast);
      as_caller(env, [&] { palvex::call_in_env(k, k->grey8, got.data(), codes.data(), n, brightness, contrast); });
      if (got != want) std::abort();
    }
    if (!volt.empty()) {
      check_map_ad<palvex::kFullScaleLibrary>(k, volt, max, env);
      check_map_ad<palvex::kFullScaleModel>(k, volt, max, env);
      const int32_t n = static_cast<int32_t>(volt.size());
      const unsigned char* in = reinterpret_cast<const unsigned char*>(volt.data());
      std::vector<float> cw(volt.size()), cg(volt.size());
      std::vector<uint16_t> aw(volt.size()), ag(volt.size());
      palvex::limit_scale_code_scalar(in, cw.data(), aw.data(), n);
      as_caller(env, [&] { palvex::call_in_env(k, k->limit_scale_code, in, cg.data(), ag.data(), n); });
      if (std::memcmp(cw.data(), cg.data(), cw.size() * 4) != 0 || aw != ag) std::abort();
    }
  }
  return 0;
}
