// Prints a linker version script made from the hook list of IrModel.h that
// exports the host interface only (`hooks`). Used to build a plug-in that has
// the host interface and nothing else.
#include <cstdio>
#include <cstring>

#include "IrModel.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "hooks") != 0) {
    std::fprintf(stderr, "usage: %s hooks OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fputs("{\n  global:\n", out);
  for (const char* name : kIrModelHookNames) std::fprintf(out, "    %s;\n", name);
  std::fputs("  local:\n    *;\n};\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}
