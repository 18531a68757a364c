// The level the dispatch runs, as the environment variable PALVEX_ISA
// chooses it (each case a process of its own: the variable is read once).
//
//   palvex_isa_choice <level>|best
//   palvex_isa_choice --list
//
// Exit status 0 when the dispatch runs <level> (best: the best level this
// processor runs), and still runs it after PALVEX_ISA changes; 77 (skipped)
// when <level> is not built or this processor cannot run it. --list prints
// every level's name, as the library enumerates them, on one line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernels.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <level>|best\n", argv[0]);
    return 2;
  }
  const char* expected = argv[1];
  if (std::strcmp(expected, "--list") == 0) {
    for (palvex::Level level : palvex::kEveryLevel) std::printf("%s ", palvex::level_name(level));
    std::printf("\n");
    return 0;
  }
  if (std::strcmp(expected, "best") == 0) {
    expected = palvex::level_name(palvex::best_level());
  } else {
    bool built = false;
    for (palvex::Level level : palvex::kEveryLevel)
      if (std::strcmp(expected, palvex::level_name(level)) == 0) built = palvex::kernels_for(level) != nullptr;
    if (!built) {
      std::printf("%s: not built or not on this processor\n", expected);
      return 77;
    }
  }
  const char* env = std::getenv("PALVEX_ISA");
  const char* taken = palvex::active_level_name();
  std::printf("PALVEX_ISA=%s: %s\n", env ? env : "(unset)", taken);
  bool ok = std::strcmp(taken, expected) == 0 && std::strcmp(palvex::level_name(palvex::active_kernels()->level), taken) == 0;
  if (!ok) std::fprintf(stderr, "expected %s\n", expected);
  // Chosen once per process: a later change of the variable changes nothing.
  setenv("PALVEX_ISA", std::strcmp(taken, "scalar") == 0 ? "avx2" : "scalar", 1);
  if (std::strcmp(palvex::active_level_name(), taken) != 0) {
    std::fprintf(stderr, "the level changed with PALVEX_ISA after the first call\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
