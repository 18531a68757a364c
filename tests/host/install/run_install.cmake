# Installs the build tree into a scratch prefix, moves the prefix elsewhere
# (nothing may depend on where it was built or installed), then checks what
# the install holds and uses it as a host would: the installed simhost with
# its default plug-in, the example host through find_package(Zentor) and
# through pkg-config. The prefix holds the other build's files before the
# install (release and debug go into one prefix): none of them may change.
file(REMOVE_RECURSE ${WORK_DIR})
set(FIRST ${WORK_DIR}/first-prefix)
set(PREFIX ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/RunChecked.cmake)

function(expect_in text piece what)
  string(FIND "${text}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: '${piece}' not in:\n${text}")
  endif()
endfunction()

# The other build, installed earlier into the same prefix.
set(other_files
  bin/simhost${OTHER_BUILD_SUFFIX}
  ${INSTALL_LIBDIR}/libZentor${OTHER_BUILD_SUFFIX}.so.1
  ${INSTALL_LIBDIR}/libPalvex${OTHER_BUILD_SUFFIX}.so.1
  ${INSTALL_LIBDIR}/pkgconfig/zentor${OTHER_BUILD_SUFFIX}.pc
  ${INSTALL_LIBDIR}/pkgconfig/palvex${OTHER_BUILD_SUFFIX}.pc)
foreach(file ${other_files})
  file(WRITE ${FIRST}/${file} "the other build's ${file}\n")
endforeach()

run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${FIRST})
file(RENAME ${FIRST} ${PREFIX})

foreach(file ${other_files})
  file(READ ${PREFIX}/${file} content)
  if(NOT content STREQUAL "the other build's ${file}\n")
    message(FATAL_ERROR "a ${BUILD_TYPE} install replaced ${file}, a file of the other build")
  endif()
endforeach()

# What goes where. A debug build's files carry the suffix d, its pkg-config
# files included, so it never overwrites the release build's.
file(GLOB_RECURSE plugin LIST_DIRECTORIES false ${PREFIX}/*/libZentor${BUILD_SUFFIX}.so.1)
list(LENGTH plugin found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "expected one libZentor${BUILD_SUFFIX}.so.1 under ${PREFIX}, found: ${plugin}")
endif()
get_filename_component(libdir ${plugin} DIRECTORY)
foreach(file
    ${PREFIX}/bin/simhost${BUILD_SUFFIX} ${PREFIX}/include/IrModel.h ${PREFIX}/include/IrModelHooks.h ${PREFIX}/include/Palvex.h
    ${libdir}/libPalvex${BUILD_SUFFIX}.so.1 ${libdir}/cmake/Zentor/ZentorConfig.cmake ${libdir}/cmake/Palvex/PalvexConfig.cmake
    ${libdir}/pkgconfig/zentor${BUILD_SUFFIX}.pc ${libdir}/pkgconfig/palvex${BUILD_SUFFIX}.pc)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
file(READ ${libdir}/pkgconfig/palvex${BUILD_SUFFIX}.pc pc)
expect_in("${pc}" "-lPalvex${BUILD_SUFFIX}\n" "palvex${BUILD_SUFFIX}.pc")

# 1. The installed simhost finds the installed plug-in beside itself.
set(simhost ${PREFIX}/bin/simhost${BUILD_SUFFIX})
run_checked(${simhost} run --frames 2 --quiet)
expect_in("${LAST_OUTPUT}" "through ${libdir}/libZentor${BUILD_SUFFIX}.so.1\n" "simhost run")
run_checked(${simhost} check)
expect_in("${LAST_OUTPUT}" "result: PASS" "simhost check")
message(STATUS "simhost: ${simhost} uses ${libdir}/libZentor${BUILD_SUFFIX}.so.1")

# 2. The example host through the CMake package.
run_checked(${CMAKE_COMMAND} -S ${EXAMPLE_SOURCE} -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${PREFIX})
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run_checked(${WORK_DIR}/cmake-build/minimal_host)
expect_in("${LAST_OUTPUT}" "minimal_host: ok through ${libdir}/libZentor${BUILD_SUFFIX}.so.1" "find_package")
message(STATUS "find_package: ${LAST_OUTPUT}")

# 3. The example host through pkg-config, the plug-in's path from its variable.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run_checked(${PKG_CONFIG} --cflags --libs zentor${BUILD_SUFFIX})
string(STRIP "${LAST_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run_checked(${PKG_CONFIG} --variable=plugin zentor${BUILD_SUFFIX})
string(STRIP "${LAST_OUTPUT}" pc_plugin)
if(pc_plugin MATCHES "//" OR NOT EXISTS "${pc_plugin}")
  message(FATAL_ERROR "pkg-config's plugin variable is no clean path of the plug-in: ${pc_plugin}")
endif()
run_checked(${CMAKE_CXX_COMPILER} -std=c++17 ${EXAMPLE_SOURCE}/minimal_host.cpp -o ${WORK_DIR}/minimal-host-pc
  ${flags})
run_checked(${WORK_DIR}/minimal-host-pc ${pc_plugin})
expect_in("${LAST_OUTPUT}" "minimal_host: ok" "pkg-config")
message(STATUS "pkg-config: ${LAST_OUTPUT}")
