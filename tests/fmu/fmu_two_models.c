/* Two FMUs built on the same FMI layer in one process, the camera and the
 * tiny counter, each compiled from its sources without the options that hide
 * their names: loaded the way `flags` says (RTLD_LOCAL, as most importers
 * load, or RTLD_GLOBAL), each must instantiate with its own token and serve
 * its own variables.
 *
 *   fmu_two_models local|global TINY_DIR TINY_BINARY CAMERA_DIR CAMERA_BINARY
 *
 * The camera is loaded first.
 *
 * The tiny counter, with its start values, counts 1 per step: after two
 * steps its `count` (value reference 12, Int64) is 2. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "fmi3_api.h"
#include "fmu_token.h"

static void print_log(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                      fmi3String message) {
  (void)environment;
  printf("log [%d, %s]: %s\n", (int)status, category, message);
}

struct Loaded {
  void* library;
  fmi3Instance instance;
};

static int load(const char* dir, const char* binary, int flags, struct Loaded* out) {
  char token[256];
  if (!read_token(dir, token, sizeof token)) {
    fprintf(stderr, "%s: no instantiation token\n", dir);
    return 0;
  }
  out->library = dlopen(binary, RTLD_NOW | flags);
  if (out->library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", binary, dlerror());
    return 0;
  }
  fmi3InstantiateCoSimulationTYPE* instantiate =
      (fmi3InstantiateCoSimulationTYPE*)dlsym(out->library, "fmi3InstantiateCoSimulation");
  out->instance = instantiate == NULL ? NULL
                                      : instantiate(binary, token, "", false, true, false, false, NULL, 0, NULL,
                                                    print_log, NULL);
  if (out->instance == NULL) {
    fprintf(stderr, "%s does not instantiate with its own token %s\n", binary, token);
    return 0;
  }
  return 1;
}

#define BIND(library, name) ((name##TYPE*)dlsym(library, #name))

int main(int argc, char** argv) {
  if (argc != 6 || (strcmp(argv[1], "local") != 0 && strcmp(argv[1], "global") != 0)) {
    fprintf(stderr, "usage: %s local|global TINY_DIR TINY_BINARY CAMERA_DIR CAMERA_BINARY\n", argv[0]);
    return 2;
  }
  const int flags = strcmp(argv[1], "global") == 0 ? RTLD_GLOBAL : RTLD_LOCAL;
  struct Loaded camera, tiny;
  if (!load(argv[4], argv[5], flags, &camera) || !load(argv[2], argv[3], flags, &tiny)) return 1;

  void* t = tiny.library;
  fmi3Boolean event = false, terminate = false, early = false;
  fmi3Float64 last = 0.0;
  const fmi3ValueReference count_vr = 12;
  fmi3Int64 count = -1;
  if (BIND(t, fmi3EnterInitializationMode)(tiny.instance, false, 0.0, 0.0, false, 0.0) != fmi3OK ||
      BIND(t, fmi3ExitInitializationMode)(tiny.instance) != fmi3OK ||
      BIND(t, fmi3DoStep)(tiny.instance, 0.0, 0.1, true, &event, &terminate, &early, &last) != fmi3OK ||
      BIND(t, fmi3DoStep)(tiny.instance, 0.1, 0.1, true, &event, &terminate, &early, &last) != fmi3OK ||
      BIND(t, fmi3GetInt64)(tiny.instance, &count_vr, 1, &count, 1) != fmi3OK || count != 2) {
    fprintf(stderr, "the tiny counter does not count on its own variables (count %lld)\n", (long long)count);
    return 1;
  }
  /* The camera's brightness (value reference 5, Int32, start 100): the tiny
     counter has no such variable. */
  const fmi3ValueReference brightness_vr = 5;
  fmi3Int32 brightness = 0;
  if (BIND(camera.library, fmi3GetInt32)(camera.instance, &brightness_vr, 1, &brightness, 1) != fmi3OK ||
      brightness != 100) {
    fprintf(stderr, "the camera does not serve its own brightness (%d)\n", (int)brightness);
    return 1;
  }
  BIND(camera.library, fmi3FreeInstance)(camera.instance);
  BIND(t, fmi3FreeInstance)(tiny.instance);
  printf("the camera and the tiny counter, loaded %s, each on its own\n", argv[1]);
  return 0;
}
