// The frame step's per-sample path (input float -> scaled float -> AD code)
// over float bit patterns: every wide path against the scalar path, bit for
// bit (NaN payloads of the scaled value included).
//
//   palvex_exhaustive_check [--stride S] [--threads T] [--caller-mxcsr X | --caller-fpcr X]
//
// Each pattern is checked twice: in a run of its neighbours, and among them
// with one tiny value (the smallest subnormal) in every group of 32 lanes,
// the group size of the wide paths, so that each pattern also goes through
// the path of groups that hold a tiny lane.
//
// With stride 1 every one of the 2^32 patterns is checked; a stride S > 1
// checks patterns k * S (k = 0, 1, ...) plus every pattern of a few dense
// windows around 0, 3.3 and the float extremes. --caller-mxcsr (hex; on
// aarch64 --caller-fpcr) sets the callers' floating-point control register
// for the wide paths (each runs in its own and must restore the caller's
// exactly); the reference always runs with plain IEEE arithmetic. Exit
// status 0 when all agree.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/arch/arch.hpp"
#include "core/kernels.hpp"

namespace {

// The caller's floating-point control register: MXCSR on x86-64, FPCR on
// aarch64.
#if defined(PALVEX_ARCH_X86_64)
constexpr const char* kCallerOption = "--caller-mxcsr";
uint32_t caller_control() { return _mm_getcsr(); }
void set_caller_control(uint32_t v) { _mm_setcsr(v); }
#elif defined(PALVEX_ARCH_AARCH64)
constexpr const char* kCallerOption = "--caller-fpcr";
uint32_t caller_control() { return static_cast<uint32_t>(palvex::read_fpcr()); }
void set_caller_control(uint32_t v) { palvex::write_fpcr(v); }
#endif

constexpr uint32_t kChunk = 1u << 16;

struct Path {
  const char* name;
  const palvex::Kernels* kernels;
};

uint32_t g_caller_control = palvex::kFpExact;

std::atomic<uint64_t> g_mismatches{0};
std::atomic<uint64_t> g_checked{0};

void check_block(const std::vector<Path>& paths, const uint32_t* patterns, int32_t n, float* cw, uint16_t* aw,
                 float* cg, uint16_t* ag, bool count) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(patterns);
  palvex::call_in_env(palvex::kernels_for(palvex::Level::kScalar), palvex::limit_scale_code_scalar, in, cw, aw, n);
  for (const Path& p : paths) {
    set_caller_control(g_caller_control);
    palvex::call_in_env(p.kernels, p.kernels->limit_scale_code, in, cg, ag, n);
    const uint32_t after = caller_control();
    set_caller_control(palvex::kFpExact);
    if (after != g_caller_control && g_mismatches.fetch_add(1) < 20)
      std::fprintf(stderr, "%s: caller's control word 0x%04x came back as 0x%04x\n", p.name, g_caller_control, after);
    if (std::memcmp(cg, cw, n * sizeof(float)) == 0 && std::memcmp(ag, aw, n * sizeof(uint16_t)) == 0) continue;
    for (int32_t i = 0; i < n; ++i) {
      uint32_t gb, wb;
      std::memcpy(&gb, cg + i, 4);
      std::memcpy(&wb, cw + i, 4);
      if (gb != wb || ag[i] != aw[i]) {
        if (g_mismatches.fetch_add(1) < 20)
          std::fprintf(stderr, "%s: input 0x%08" PRIx32 ": scaled 0x%08" PRIx32 " (want 0x%08" PRIx32
                               "), code %u (want %u)\n",
                       p.name, patterns[i], gb, wb, ag[i], aw[i]);
      }
    }
  }
  if (count) g_checked.fetch_add(static_cast<uint64_t>(n));
}

// The lanes of the wide paths' groups, and the tiny value seeded into each.
constexpr int32_t kGroupLanes = 32;
constexpr uint32_t kTinySeed = 0x00000001u;

// One thread's buffers, obtained once.
// (The seeded layout takes kChunk patterns in up to 2 kChunk lanes.)
struct Scratch {
  std::vector<uint32_t> patterns = std::vector<uint32_t>(kChunk), seeded = std::vector<uint32_t>(2 * kChunk);
  std::vector<float> cw = std::vector<float>(2 * kChunk), cg = std::vector<float>(2 * kChunk);
  std::vector<uint16_t> aw = std::vector<uint16_t>(2 * kChunk), ag = std::vector<uint16_t>(2 * kChunk);
};

// Checks the n patterns as they are, then with a tiny lane seeded as the
// last of every group of kGroupLanes.
void check_patterns(const std::vector<Path>& paths, Scratch& s, int32_t n) {
  check_block(paths, s.patterns.data(), n, s.cw.data(), s.aw.data(), s.cg.data(), s.ag.data(), true);
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (m % kGroupLanes == kGroupLanes - 1) s.seeded[m++] = kTinySeed;
    s.seeded[m++] = s.patterns[i];
  }
  check_block(paths, s.seeded.data(), m, s.cw.data(), s.aw.data(), s.cg.data(), s.ag.data(), false);
}

// Patterns lo, lo + stride, ... below hi (hi exclusive, 64-bit bounds).
void sweep(const std::vector<Path>& paths, Scratch& s, uint64_t lo, uint64_t hi, uint64_t stride) {
  uint64_t next = lo;
  while (next < hi) {
    int32_t n = 0;
    for (; n < static_cast<int32_t>(kChunk) && next < hi; ++n, next += stride) s.patterns[n] = static_cast<uint32_t>(next);
    check_patterns(paths, s, n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t stride = 1;
  unsigned threads = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--stride") stride = std::strtoull(argv[i + 1], nullptr, 10);
    else if (opt == "--threads") threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (opt == kCallerOption) g_caller_control = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 16));
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (stride == 0) stride = 1;
  if (threads == 0) threads = 1;

  std::vector<Path> paths;
  for (palvex::Level level : palvex::kEveryLevel)
    if (auto k = palvex::kernels_for(level); k != nullptr && level != palvex::Level::kScalar)
      paths.push_back({palvex::level_name(level), k});
  if (paths.empty()) {
    std::printf("no wide path on this processor: nothing to compare\n");
    return 0;
  }

  const auto start = std::chrono::steady_clock::now();
  const uint64_t total = uint64_t{1} << 32;
  // Threads take interleaved slices of whole chunks of the strided sequence.
  const uint64_t span = static_cast<uint64_t>(kChunk) * stride;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Scratch s;
      for (uint64_t lo = t * span; lo < total; lo += threads * span)
        sweep(paths, s, lo, std::min(lo + span, total), stride);
    });
  }
  for (auto& th : pool) th.join();
  if (stride > 1) {
    // Dense windows: zeros and tiny values of both signs, around the 3.3 limit,
    // the top of the finite range, and the infinities and NaNs next to them.
    const uint32_t centres[] = {0x00000000u, 0x80000000u, 0x40533333u, 0x3F800000u, 0x7F7FFFFFu, 0x7F800000u,
                                0xFF800000u, 0x7FC00000u, 0x00800000u};
    Scratch s;
    for (uint32_t c : centres) sweep(paths, s, c < 4096 ? 0 : c - 4096, uint64_t{c} + 4096, 1);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("checked %" PRIu64 " patterns on %zu wide path(s) with %u thread(s), caller's control word 0x%04x, in %.1f s: %" PRIu64
              " mismatch(es)\n",
              g_checked.load(), paths.size(), threads, g_caller_control, secs, g_mismatches.load());
  return g_mismatches.load() == 0 ? 0 : 1;
}
