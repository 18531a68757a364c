// The byte shuffles that compress eight 16-bit lanes: what the lane types
// of 128-bit shuffles (SSSE3 pshufb, NEON tbl) use for compress_store.
// An index of 0x80 gives a zero byte under both.
#pragma once

#include <cstdint>

namespace palvex {

// kPack.shuffle[m]: the byte shuffle moving the 16-bit lanes set in the
// 8-bit mask m to the front, in order.
struct PackTable {
  alignas(16) uint8_t shuffle[256][16];
  constexpr PackTable() : shuffle{} {
    for (int m = 0; m < 256; ++m) {
      int out = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (m & (1 << lane)) {
          shuffle[m][2 * out] = static_cast<uint8_t>(2 * lane);
          shuffle[m][2 * out + 1] = static_cast<uint8_t>(2 * lane + 1);
          ++out;
        }
      }
      for (int b = 2 * out; b < 16; ++b) shuffle[m][b] = 0x80;  // zero
    }
  }
};
constexpr PackTable kPack{};

}  // namespace palvex
