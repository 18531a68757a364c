# A /usr install in the Debian layout, staged into a DESTDIR as a package
# build does: the library directory two levels deep (lib/x86_64-linux-gnu).
# Configures and builds the project (without its tests) in a scratch tree
# for that layout, installs it with DESTDIR, then uses the staged tree: the
# paths pkg-config gives for palvex and zentor, a C program built and run
# against libPalvex through them, the staged simhost with its plug-in.
file(REMOVE_RECURSE ${WORK_DIR})
set(DESTDIR ${WORK_DIR}/stage)
set(MULTIARCH_LIBDIR lib/x86_64-linux-gnu)
set(libdir ${DESTDIR}/usr/${MULTIARCH_LIBDIR})

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/RunChecked.cmake)

function(expect_same_dir got want what)
  get_filename_component(got_real "${got}" REALPATH)
  get_filename_component(want_real "${want}" REALPATH)
  if(NOT got_real STREQUAL want_real)
    message(FATAL_ERROR "${what}: ${got} is not ${want}")
  endif()
endfunction()

run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DZENTOR_BUILD_TESTS=OFF -DZENTOR_WITH_QT=${ZENTOR_WITH_QT}
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=${MULTIARCH_LIBDIR})
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
set(ENV{DESTDIR} ${DESTDIR})
run_checked(${CMAKE_COMMAND} --install ${WORK_DIR}/build)
unset(ENV{DESTDIR})

# pkg-config's directories are the staged ones, whatever the depth.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
foreach(pc palvex${BUILD_SUFFIX} zentor${BUILD_SUFFIX})
  run_checked(${PKG_CONFIG} --variable=includedir ${pc})
  string(STRIP "${LAST_OUTPUT}" includedir)
  expect_same_dir("${includedir}" "${DESTDIR}/usr/include" "${pc} includedir")
  run_checked(${PKG_CONFIG} --variable=libdir ${pc})
  string(STRIP "${LAST_OUTPUT}" pc_libdir)
  expect_same_dir("${pc_libdir}" "${libdir}" "${pc} libdir")
  if(includedir MATCHES "//" OR pc_libdir MATCHES "//")
    message(FATAL_ERROR "${pc}: '//' in ${includedir} or ${pc_libdir}")
  endif()
endforeach()
run_checked(${PKG_CONFIG} --variable=plugin zentor${BUILD_SUFFIX})
string(STRIP "${LAST_OUTPUT}" pc_plugin)
expect_same_dir("${pc_plugin}" "${libdir}/libZentor${BUILD_SUFFIX}.so.1" "zentor${BUILD_SUFFIX} plugin")

# A C program against libPalvex through palvex.pc, run against the staged library.
file(WRITE ${WORK_DIR}/app.c [=[
#include <stdint.h>
#include <stdio.h>
#include "Palvex.h"
int main(void) {
  float volts[2] = {0.0f, 1.0f};
  uint16_t codes[2] = {7, 7};
  MapVotageToAD(codes, volts, 65536.0f, 2);
  printf("app: %u %u\n", (unsigned)codes[0], (unsigned)codes[1]);
  return codes[0] == 0 ? 0 : 1;
}
]=])
run_checked(${PKG_CONFIG} --cflags --libs palvex${BUILD_SUFFIX})
string(STRIP "${LAST_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run_checked(${CMAKE_C_COMPILER} ${WORK_DIR}/app.c -o ${WORK_DIR}/app ${flags} -Wl,-rpath,${libdir})
run_checked(${WORK_DIR}/app)
message(STATUS "palvex.pc: ${LAST_OUTPUT}")

# The staged simhost finds the staged plug-in two levels down.
run_checked(${DESTDIR}/usr/bin/simhost${BUILD_SUFFIX} run --frames 2 --quiet)
string(FIND "${LAST_OUTPUT}" "through ${libdir}/libZentor${BUILD_SUFFIX}.so.1\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the staged simhost does not use the staged plug-in:\n${LAST_OUTPUT}")
endif()
message(STATUS "simhost: ${LAST_OUTPUT}")
