// The loop of every pass over 16-bit codes that counts in 16-bit lane
// counters (bracket_pass.hpp, select_passes.hpp): whole vectors of codes in
// blocks short enough that no lane counter overflows, and the counters
// flushed after each block.
#pragma once

#include <cstdint>

namespace palvex {
namespace wide {
namespace {

// Calls step(v) for each whole vector v of codes of in[0, n) and flush()
// at least every 32767 vectors (16-bit lane counters take one count per
// vector) and after the last; stops when step returns false. Returns how
// many codes the steps took, or -1 when one stopped.
template <class L, class Step, class Flush>
[[gnu::always_inline]] inline int32_t over_vectors(const uint16_t* in, int32_t n, Step&& step, Flush&& flush) {
  constexpr int32_t C = L::kCodes;
  constexpr int32_t kFlush = 32767 * C;
  int32_t i = 0;
  while (i + C <= n) {
    const int32_t stop = n - i > kFlush ? i + kFlush : n;
    for (; i + C <= stop; i += C)
      if (!step(L::load_h(in + i))) return -1;
    flush();
  }
  return i;
}

}  // namespace
}  // namespace wide
}  // namespace palvex
