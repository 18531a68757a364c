# Wide paths of the conversion routines and of the frame step against the
# scalar path. Included by tests/palvex/CMakeLists.txt.

# The wide search's pieces per ISA level (wide_parts.hpp), each source with
# that level's flags, as the library's kernel sources.
set(wide_parts_sources wide_parts.cpp)
set(wide_parts_definitions)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  foreach(isa avx2 avx512)
    palvex_isa_flags(${isa} flags)
    set_source_files_properties(wide_parts_${isa}.cpp PROPERTIES COMPILE_OPTIONS "${flags}")
    list(APPEND wide_parts_sources wide_parts_${isa}.cpp)
    string(TOUPPER ${isa} upper)
    list(APPEND wide_parts_definitions PALVEX_HAVE_${upper}=1)
  endforeach()
endif()

add_executable(palvex_kernels_test test_kernels.cpp ${wide_parts_sources})
target_compile_definitions(palvex_kernels_test PRIVATE ${wide_parts_definitions})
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
