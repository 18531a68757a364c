// Writes the export maps of the FMU's binaries from the FMI 3.0 function
// list (ZENTOR_FMI3_FUNCTIONS in fmi3_api.h), so that each binary exports
// exactly the functions of the API:
//
//   fmu_export_map elf OUTPUT.map   GNU ld version script (Linux, ELF)
//   fmu_export_map def OUTPUT.def   module-definition file (Windows DLL)
#include <cstdio>
#include <cstring>
#include <string>

#include "fmi3_api.h"

namespace {

const char* const kFunctions[] = {
#define ZENTOR_FMU_EXPORT_NAME(name) #name,
    ZENTOR_FMI3_FUNCTIONS(ZENTOR_FMU_EXPORT_NAME)
#undef ZENTOR_FMU_EXPORT_NAME
};

std::string version_script() {
  std::string s = "{\n  global:\n";
  for (const char* f : kFunctions) s += std::string("    ") + f + ";\n";
  return s + "  local:\n    *;\n};\n";
}

std::string module_definition() {
  std::string s = "LIBRARY ZentorCamera.dll\nEXPORTS\n";
  for (const char* f : kFunctions) s += std::string("  ") + f + "\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const bool elf = argc == 3 && std::strcmp(argv[1], "elf") == 0;
  const bool def = argc == 3 && std::strcmp(argv[1], "def") == 0;
  if (!elf && !def) {
    std::fprintf(stderr, "usage: %s elf|def OUTPUT\n", argv[0]);
    return 2;
  }
  const std::string text = elf ? version_script() : module_definition();
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "%s: write failed\n", argv[2]);
    return 1;
  }
  return 0;
}
