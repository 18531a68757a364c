# Wide paths of the conversion routines and of the frame step against the
# scalar path. Included by tests/palvex/CMakeLists.txt.

# The wide search's pieces (wide_parts.hpp) once per processor level of the
# library's list, each unit with that level's flags.
palvex_level_units(wide_parts_units ${CMAKE_CURRENT_SOURCE_DIR}/wide_parts_level.hpp palvex_wide_parts)
palvex_level_definitions(level_definitions)

add_executable(palvex_kernels_test test_kernels.cpp wide_parts.cpp ${wide_parts_units})
target_compile_definitions(palvex_kernels_test PRIVATE ${level_definitions})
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

# PALVEX_ISA: a level by name, and the best level where the name is unknown
# or names a level of another processor family.
add_executable(palvex_isa_choice isa_choice.cpp)
target_link_libraries(palvex_isa_choice PRIVATE palvex_core)
# Every level of the list by its name: itself where this build has it (or,
# where this processor cannot run it, skipped), the best level where it
# belongs to another processor family.
palvex_every_level(every_level)
palvex_levels(built_levels)
set(cases)
foreach(level IN LISTS every_level)
  if(level STREQUAL "scalar" OR level IN_LIST built_levels)
    list(APPEND cases "${level}:${level}")
  else()
    list(APPEND cases "${level}:best")
  endif()
endforeach()
foreach(case ${cases} "AVX2:best" "fastest:best" ":best")
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 value)
  list(GET case 1 expected)
  set(name "${value}")
  if(name STREQUAL "")
    set(name empty)
  endif()
  add_test(NAME palvex_isa_choice_${name} COMMAND palvex_isa_choice ${expected})
  set_tests_properties(palvex_isa_choice_${name} PROPERTIES ENVIRONMENT "PALVEX_ISA=${value}" SKIP_RETURN_CODE 77)
endforeach()
# The library enumerates the levels the build reads from the same list, in
# the same order.
string(REPLACE ";" " " every_level_line "${every_level}")
add_test(NAME palvex_level_list COMMAND palvex_isa_choice --list)
set_tests_properties(palvex_level_list PROPERTIES PASS_REGULAR_EXPRESSION "^${every_level_line} \n$")
add_test(NAME palvex_isa_choice_unset COMMAND ${CMAKE_COMMAND} -E env --unset=PALVEX_ISA $<TARGET_FILE:palvex_isa_choice> best)

# The levels of processors this machine is not, on qemu-user's x86-64 models
# (each run with PALVEX_ISA unset): an x86-64-v2 processor without AVX
# (Nehalem) takes sse41, one without SSE4.1 (Core 2 Duo) the portable path;
# in the optimised build, the kernel tests also pass on Nehalem, where sse41
# is the best level.
find_program(PALVEX_QEMU_X86_64 qemu-x86_64)
if(PALVEX_QEMU_X86_64 AND NOT ZENTOR_SANITIZE)
  set(unset ${CMAKE_COMMAND} -E env --unset=PALVEX_ISA)
  add_test(NAME palvex_isa_detect_nehalem
    COMMAND ${unset} ${PALVEX_QEMU_X86_64} -cpu Nehalem $<TARGET_FILE:palvex_isa_choice> sse41)
  add_test(NAME palvex_isa_detect_core2duo
    COMMAND ${unset} ${PALVEX_QEMU_X86_64} -cpu core2duo $<TARGET_FILE:palvex_isa_choice> scalar)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    add_test(NAME palvex_kernels_on_nehalem
      COMMAND ${unset} ${PALVEX_QEMU_X86_64} -cpu Nehalem $<TARGET_FILE:palvex_kernels_test>)
    set_tests_properties(palvex_kernels_on_nehalem PROPERTIES TIMEOUT 600)
  endif()
endif()

# The same programs for 64-bit ARM (aarch64/), run under qemu-user in the
# build that cross-builds the FMU's platforms (the release preset): the neon
# path against the portable one, and slices of the per-sample check, with
# the caller's FPCR default and hostile (FZ, default NaN, rounding toward
# zero). `make exhaustive` runs a larger sample, `make exhaustive-aarch64`
# all 2^32 patterns.
if(ZENTOR_FMU_PLATFORMS)
  find_program(PALVEX_QEMU_AARCH64 qemu-aarch64 REQUIRED)
  find_file(PALVEX_GOOGLETEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH REQUIRED)
  include(ExternalProject)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/aarch64)
  ExternalProject_Add(palvex_kernels_aarch64
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/aarch64
    PREFIX ${CMAKE_CURRENT_BINARY_DIR}/aarch64-stamps
    BINARY_DIR ${dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/aarch64-linux.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DZENTOR_FMU_SOURCE_LISTS=${ZENTOR_FMU_SOURCE_LISTS}
    BUILD_ALWAYS TRUE
    USES_TERMINAL_CONFIGURE TRUE
    USES_TERMINAL_BUILD TRUE
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${dir}/palvex_kernels_test ${dir}/palvex_exhaustive_check)
  add_dependencies(palvex_kernels_test palvex_kernels_aarch64)
  set(qemu ${PALVEX_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
  add_test(NAME palvex_kernels_aarch64 COMMAND ${qemu} ${dir}/palvex_kernels_test)
  add_test(NAME palvex_exhaustive_slice_aarch64 COMMAND ${qemu} ${dir}/palvex_exhaustive_check --stride 4093 --threads 1)
  add_test(NAME palvex_exhaustive_slice_aarch64_hostile_caller
    COMMAND ${qemu} ${dir}/palvex_exhaustive_check --stride 4093 --threads 1 --caller-fpcr 03C00000)
  set_tests_properties(palvex_kernels_aarch64 palvex_exhaustive_slice_aarch64 palvex_exhaustive_slice_aarch64_hostile_caller
    PROPERTIES TIMEOUT 900)
endif()
