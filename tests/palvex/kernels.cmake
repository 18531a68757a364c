# Wide paths of the conversion routines and of the frame step against the
# scalar path. Included by tests/palvex/CMakeLists.txt.

# The wide search's pieces (wide_parts.hpp) once per ISA level of the
# library's list, each unit with that level's flags.
palvex_isa_units(wide_parts_units ${CMAKE_CURRENT_SOURCE_DIR}/wide_parts_level.hpp palvex_wide_parts)
palvex_isa_definitions(wide_levels)

add_executable(palvex_kernels_test test_kernels.cpp wide_parts.cpp ${wide_parts_units})
target_compile_definitions(palvex_kernels_test PRIVATE ${wide_levels})
target_link_libraries(palvex_kernels_test PRIVATE zentor_frame palvex_core test_common GTest::gtest_main)
gtest_discover_tests(palvex_kernels_test DISCOVERY_MODE PRE_TEST)

# Per-sample path of the frame step over float bit patterns. CTest runs a
# strided slice (about a million patterns plus dense windows, seconds);
# `make exhaustive` (scripts/exhaustive.sh) runs all 2^32 patterns.
add_executable(palvex_exhaustive_check test_exhaustive.cpp)
target_link_libraries(palvex_exhaustive_check PRIVATE zentor_frame palvex_core Threads::Threads)
find_package(Threads REQUIRED)
add_test(NAME palvex_exhaustive_slice COMMAND palvex_exhaustive_check --stride 4093 --threads 1)
# The same slice with the caller in a hostile floating-point environment:
# FTZ, DAZ, rounding toward zero and every exception unmasked.
add_test(NAME palvex_exhaustive_slice_hostile_caller
  COMMAND palvex_exhaustive_check --stride 4093 --threads 1 --caller-mxcsr E040)
