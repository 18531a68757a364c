// Numbers in simhost's messages: digits grouped by thousands (327,680) and
// counts with their noun in the singular or the plural ("1 frame",
// "3 frames"), the same way in every message.
#pragma once

#include <cstdint>
#include <string>

namespace simhost {

// `n` in decimal with a comma between groups of three digits: 81,920.
inline std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// `n` grouped, then `one` when n is 1 and `many` otherwise.
inline std::string counted(std::uint64_t n, const char* one, const char* many) {
  return grouped(n) + " " + (n == 1 ? one : many);
}

}  // namespace simhost
