# One version everywhere: installs the build into a scratch prefix and reads
# the version each installed artefact states, against VERSION (the
# project's): the header macros of Palvex.h (C) and IrModel.h (C++), compiled
# and run; palvex.pc and zentor.pc; the CMake packages' version files;
# simhost --version; the FMU's version attribute; and the NEWS entry
# (zentor.__version__ is python/tests/test_package.py's, the wheel's and the
# sdist's metadata python/tests/sdist_install.cmake's). The FMU also carries the licence: its copyright and license
# attributes, and LICENSE as documentation/licenses/license.txt.
file(REMOVE_RECURSE ${WORK_DIR})
set(PREFIX ${WORK_DIR}/prefix)
include(${SOURCE_DIR}/cmake/RunChecked.cmake)

set(mismatches "")
function(expect_version what got)
  if(NOT "${got}" STREQUAL "${VERSION}")
    set(mismatches "${mismatches}\n  ${what}: '${got}', not ${VERSION}" PARENT_SCOPE)
  endif()
endfunction()

# The installed file matching `pattern` under the prefix, exactly one.
function(installed_file out pattern)
  file(GLOB_RECURSE found ${PREFIX}/${pattern})
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one installed ${pattern}, found: ${found}")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

run_checked(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX})
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
math(EXPR number "${major} * 1000000 + ${minor} * 1000 + ${patch}")

# The header macros, compiled against the installed headers: the three parts
# and the number printed must be the version's, the string the version.
installed_file(palvex_h include/Palvex.h)
get_filename_component(includedir ${palvex_h} DIRECTORY)
foreach(lang C CXX)
  if(lang STREQUAL "C")
    set(header Palvex.h)
    set(prefix PALVEX)
    set(compiler ${CC})
    set(source ${WORK_DIR}/palvex_version.c)
    set(flags -std=c99)
  else()
    set(header IrModel.h)
    set(prefix ZENTOR)
    set(compiler ${CXX})
    set(source ${WORK_DIR}/zentor_version.cpp)
    set(flags -std=c++17)
  endif()
  file(WRITE ${source} "#include <stdio.h>
#include \"${header}\"
#if ${prefix}_VERSION_NUMBER < 1000000 || ${prefix}_VERSION_NUMBER != ${prefix}_VERSION_MAJOR * 1000000 + ${prefix}_VERSION_MINOR * 1000 + ${prefix}_VERSION_PATCH
#error \"${prefix}_VERSION_NUMBER does not compare in #if\"
#endif
int main(void) {
  printf(\"%d.%d.%d %ld %s\", ${prefix}_VERSION_MAJOR, ${prefix}_VERSION_MINOR, ${prefix}_VERSION_PATCH,
         (long)${prefix}_VERSION_NUMBER, ${prefix}_VERSION_STRING);
  return 0;
}
")
  run_checked(${compiler} ${flags} -I${includedir} ${source} -o ${source}.bin)
  run_checked(${source}.bin)
  if(NOT LAST_OUTPUT STREQUAL "${VERSION} ${number} ${VERSION}")
    set(mismatches "${mismatches}\n  ${header} macros: '${LAST_OUTPUT}', not '${VERSION} ${number} ${VERSION}'")
  endif()
endforeach()

foreach(pc palvex zentor)
  installed_file(pc_file "*/pkgconfig/${pc}*.pc")
  file(STRINGS ${pc_file} line REGEX "^Version:")
  string(REGEX REPLACE "^Version: *" "" got "${line}")
  expect_version(${pc}.pc "${got}")
endforeach()

foreach(package Palvex Zentor)
  installed_file(version_file "*/cmake/${package}/${package}ConfigVersion.cmake")
  # As find_package(${package} ${VERSION}) reads it.
  set(PACKAGE_FIND_VERSION ${VERSION})
  set(PACKAGE_FIND_VERSION_MAJOR ${major})
  unset(PACKAGE_VERSION)
  unset(PACKAGE_VERSION_COMPATIBLE)
  include(${version_file})
  expect_version("CMake package ${package}" "${PACKAGE_VERSION}")
  if(NOT PACKAGE_VERSION_COMPATIBLE)
    set(mismatches "${mismatches}\n  CMake package ${package} refuses find_package(${package} ${VERSION})")
  endif()
endforeach()

installed_file(simhost "bin/simhost*")
run_checked(${simhost} --version)
string(REGEX REPLACE "^simhost ([^ \n]*).*" "\\1" got "${LAST_OUTPUT}")
expect_version("simhost --version" "${got}")

# The FMU: modelDescription.xml's version, copyright and license; the licence's text.
installed_file(fmu "share/zentor/ZentorCamera*.fmu")
file(MAKE_DIRECTORY ${WORK_DIR}/fmu)
run_checked(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/fmu ${CMAKE_COMMAND} -E tar xf ${fmu})
file(READ ${WORK_DIR}/fmu/modelDescription.xml description)
string(REGEX MATCH "<fmiModelDescription[^>]*>" root "${description}")
string(REGEX REPLACE ".* version=\"([^\"]*)\".*" "\\1" got "${root}")
expect_version("FMU version attribute" "${got}")
if(NOT root MATCHES " license=\"BSD-3-Clause\"" OR NOT root MATCHES " copyright=\"Copyright \\(c\\) [0-9]+, the Zentor developers\"")
  message(FATAL_ERROR "the FMU's description names no BSD-3-Clause licence or copyright: ${root}")
endif()
file(READ ${SOURCE_DIR}/LICENSE license)
if(NOT EXISTS ${WORK_DIR}/fmu/documentation/licenses/license.txt)
  message(FATAL_ERROR "the FMU holds no documentation/licenses/license.txt")
endif()
file(READ ${WORK_DIR}/fmu/documentation/licenses/license.txt fmu_license)
if(NOT fmu_license STREQUAL license)
  message(FATAL_ERROR "the FMU's documentation/licenses/license.txt is not LICENSE")
endif()

# NEWS.md's first entry is this version's.
file(STRINGS ${SOURCE_DIR}/NEWS.md headings REGEX "^## ")
list(GET headings 0 first)
string(REGEX REPLACE "^## ([^ ]*).*" "\\1" got "${first}")
expect_version("NEWS.md's first entry" "${got}")

if(mismatches)
  message(FATAL_ERROR "versions that are not the project's:${mismatches}")
endif()
message(STATUS "every artefact states version ${VERSION}")
file(REMOVE_RECURSE ${WORK_DIR})
