// The paths a platform's build of the FMU computes on (the objects its
// binary is linked from): the level it takes on this processor must be the
// one expected, and every path it has must give the portable path's frames
// over the frame table, bit for bit.
//
//   fmu_paths scalar|sse41|avx2|avx512|neon
//
// Run under wine, it proves that the DLL's wide paths run on Windows (their
// stack use included) on a processor that has them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernels.hpp"
#include "frame_step.hpp"
#include "frame_table.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s scalar|sse41|avx2|avx512|neon\n", argv[0]);
    return 2;
  }
  const palvex::Kernels* active = palvex::active_kernels();
  const char* taken = palvex::level_name(active->level);
  std::printf("path taken: %s\n", taken);
  bool ok = std::strcmp(taken, argv[1]) == 0;
  if (!ok) std::fprintf(stderr, "expected the %s path on this processor, found %s\n", argv[1], taken);

  const size_t n = static_cast<size_t>(zentor::kFrameSamples);
  const std::vector<fmu_test::TableFrame> table = fmu_test::frame_table(n);
  for (palvex::Level level : palvex::kEveryLevel) {
    size_t frames = 0;
    for (const fmu_test::TableFrame& f : table) {
      if (f.brightness != 100 || f.contrast != 100) continue;
      const unsigned char* in = reinterpret_cast<const unsigned char*>(f.volts.data());
      std::vector<float> cw(n), cg(n);
      std::vector<uint16_t> aw(n), ag(n);
      std::vector<uint8_t> gw(n), gg(n);
      const palvex::Kernels* k = palvex::kernels_for(level);
      if (k == nullptr) break;
      zentor::frame_step(&palvex::kKernelsScalar, in, nullptr, cw.data(), aw.data(), gw.data());
      zentor::frame_step(k, in, nullptr, cg.data(), ag.data(), gg.data());
      ++frames;
      if (std::memcmp(cw.data(), cg.data(), n * sizeof(float)) != 0 || aw != ag || gw != gg) {
        std::fprintf(stderr, "%s path, %s: differs from the portable path\n", palvex::level_name(level), f.name.c_str());
        ok = false;
      }
    }
    std::printf("%s path: %s\n", palvex::level_name(level),
                frames == 0 ? "not on this processor or not built" : (std::to_string(frames) + " frames").c_str());
  }
  return ok ? 0 : 1;
}
