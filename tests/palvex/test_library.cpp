// libPalvex as a deliverable: what it exports, what it needs at load time,
// and that a caller binding by name gets the library's full-scale factor.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "elf_dynamic.hpp"

namespace {

TEST(PalvexLibrary, ExportsExactlyTheThreeRoutines) {
  const auto info = testing_elf::read_dynamic(PALVEX_LIBRARY_FILE);
  ASSERT_EQ(info.error, "");
  const std::set<std::string> expected{"SignalConvert", "MapVotageToAD", "Map16BitToGrey8"};
  EXPECT_EQ(info.exported, expected);
}

TEST(PalvexLibrary, SonameCarriesMajorVersionOne) {
  const auto info = testing_elf::read_dynamic(PALVEX_LIBRARY_FILE);
  ASSERT_EQ(info.error, "");
  EXPECT_EQ(info.soname, PALVEX_SONAME);
  EXPECT_EQ(info.soname.substr(info.soname.size() - 5), ".so.1");
}

TEST(PalvexLibrary, NeedsOnlyLibcAndLibm) {
#ifdef PALVEX_SANITIZED_BUILD
  GTEST_SKIP() << "sanitizer runtimes are load-time needs of this build";
#endif
  const auto info = testing_elf::read_dynamic(PALVEX_LIBRARY_FILE);
  ASSERT_EQ(info.error, "");
  EXPECT_FALSE(info.needed.empty());
  for (const std::string& lib : info.needed) {
    EXPECT_TRUE(lib == "libc.so.6" || lib == "libm.so.6") << "unexpected load-time need: " << lib;
  }
}

TEST(PalvexLibrary, BoundByNameUsesFullScale65536) {
  void* lib = dlopen(PALVEX_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using MapFn = void(uint16_t*, float*, float, int32_t);
  auto* map = reinterpret_cast<MapFn*>(dlsym(lib, "MapVotageToAD"));
  ASSERT_NE(map, nullptr);
  float volts[3] = {3.33f, 1.0f, 0.5f};
  uint16_t codes[3] = {1, 1, 1};
  map(codes, volts, 3.33f, 3);
  EXPECT_EQ(codes[0], 0);  // 65536 wraps to 0
  dlclose(lib);
}

}  // namespace
