/* Loads an FMU binary into a C program, which has no C++ runtime of its own
 * to lend it: every symbol the binary needs must come from what it names
 * itself. Then instantiates it, with the instantiation token of the
 * unpacked FMU's modelDescription.xml and logging on, checks that the first
 * instance of the process holds the camera's start values (its known-answer
 * check leaves none of its frames behind: `voltage` and `grey` are zeros),
 * and frees the instance.
 *
 *   fmu_load_c [--refused] UNPACKED_DIR BINARY
 *
 * Exit status 0 when the binary loads and instantiates; with --refused,
 * when it loads and refuses to instantiate, logging that its results are
 * not the model's known answers. Every log line is printed. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fmi3_api.h"
#include "fmu_token.h"

static int known_answers_logged = 0;

static void print_log(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                      fmi3String message) {
  (void)environment;
  printf("log [%d, %s]: %s\n", (int)status, category, message);
  if (strstr(message, "known answers") != NULL) known_answers_logged = 1;
}

int main(int argc, char** argv) {
  const int refused = argc == 4 && strcmp(argv[1], "--refused") == 0;
  if (argc != 3 + refused) {
    fprintf(stderr, "usage: %s [--refused] UNPACKED_DIR BINARY\n", argv[0]);
    return 2;
  }
  const char* dir = argv[1 + refused];
  const char* binary = argv[2 + refused];
  char token[256];
  if (!read_token(dir, token, sizeof token)) {
    fprintf(stderr, "%s: no instantiation token in its modelDescription.xml\n", dir);
    return 1;
  }
  void* library = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", binary, dlerror());
    return 1;
  }
  fmi3InstantiateCoSimulationTYPE* instantiate =
      (fmi3InstantiateCoSimulationTYPE*)dlsym(library, "fmi3InstantiateCoSimulation");
  fmi3FreeInstanceTYPE* free_instance = (fmi3FreeInstanceTYPE*)dlsym(library, "fmi3FreeInstance");
  if (instantiate == NULL || free_instance == NULL) {
    fprintf(stderr, "%s: no fmi3InstantiateCoSimulation or fmi3FreeInstance\n", binary);
    return 1;
  }
  fmi3Instance instance = instantiate("c program", token, "", false, true, false, false, NULL, 0, NULL, print_log, NULL);
  if (instance != NULL) {
    static fmi3Float32 voltage[81920];
    static fmi3UInt8 grey[81920];
    const fmi3ValueReference voltage_vr = 1, grey_vr = 2;
    fmi3GetFloat32TYPE* get_float32 = (fmi3GetFloat32TYPE*)dlsym(library, "fmi3GetFloat32");
    fmi3GetUInt8TYPE* get_uint8 = (fmi3GetUInt8TYPE*)dlsym(library, "fmi3GetUInt8");
    int start_values = get_float32 != NULL && get_uint8 != NULL &&
                       get_float32(instance, &voltage_vr, 1, voltage, 81920) == fmi3OK &&
                       get_uint8(instance, &grey_vr, 1, grey, 81920) == fmi3OK;
    for (size_t i = 0; start_values && i < 81920; ++i) start_values = voltage[i] == 0.0f && grey[i] == 0;
    free_instance(instance);
    if (!start_values) {
      fprintf(stderr, "%s: the first instance does not hold the start values\n", binary);
      return 1;
    }
  }
  if (refused) {
    if (instance == NULL && known_answers_logged) return 0;
    fprintf(stderr, "%s was to refuse its instantiation, saying why\n", binary);
    return 1;
  }
  if (instance == NULL) {
    fprintf(stderr, "%s: fmi3InstantiateCoSimulation failed\n", binary);
    return 1;
  }
  printf("%s loads and instantiates in a C program\n", binary);
  return 0;
}
