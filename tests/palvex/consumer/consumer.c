/* Calls each routine of the installed library once and checks a known value.
 * With an argument, loads that library file with dlopen instead of linking. */
#include <dlfcn.h>
#include <stdio.h>

#include "Palvex.h"

/* Runs each of the three library routines once on fixed inputs and compares the results with known
   values, printing one line and exiting 0 on a match and 1 otherwise. The routines are the linked
   ones unless a library path is given, in which case they come from that file through dlopen and
   dlsym, and any load failure exits 2. */
typedef void MapFn(uint16_t*, float*, float, int32_t);
typedef void GreyFn(uint8_t*, uint16_t*, int32_t, int32_t, int32_t);
typedef void SignalFn(float, float, float*, float*, float*);

int main(int argc, char** argv) {
  MapFn* map = MapVotageToAD;
  GreyFn* grey = Map16BitToGrey8;
  SignalFn* signal = SignalConvert;
  void* lib = NULL;
  if (argc > 1) {
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      fprintf(stderr, "dlopen: %s\n", dlerror());
      return 2;
    }
    /* These replace the linked routines, so the same checks below test the loaded file. */
    map = (MapFn*)dlsym(lib, "MapVotageToAD");
    grey = (GreyFn*)dlsym(lib, "Map16BitToGrey8");
    signal = (SignalFn*)dlsym(lib, "SignalConvert");
    if (!map || !grey || !signal) {
      fprintf(stderr, "dlsym failed\n");
      return 2;
    }
  }
  /* The checks expect codes 1, 65535 and 0 for these voltages at full scale 65536. */
  float volts[3] = {1.0f, 65535.0f, 65536.0f};
  uint16_t codes[3] = {0, 0, 0};
  map(codes, volts, 65536.0f, 3);
  uint16_t in[2] = {255, 256};
  uint8_t out[2] = {7, 7};
  /* With 100 and 100 as the last two arguments, inputs 255 and 256 must give grey 0 and 1. */
  grey(out, in, 2, 100, 100);
  float count = -1.0f, v3 = -1.0f, eta = -1.0f;
  /* The expected outputs are count 0, v3 exactly 0.76 and eta strictly between 0.47 and 0.48. */
  signal(0.0f, 1.0f, &count, &v3, &eta);
  int ok = codes[0] == 1 && codes[1] == 65535 && codes[2] == 0 && out[0] == 0 && out[1] == 1 &&
           count == 0.0f && v3 == 0.76f && eta > 0.47f && eta < 0.48f;
  if (lib) dlclose(lib);
  printf("%s\n", ok ? "consumer: ok" : "consumer: WRONG RESULTS");
  return ok ? 0 : 1;
}
