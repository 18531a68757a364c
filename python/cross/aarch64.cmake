# Included by ../CMakeLists.txt: the extension cross-built for 64-bit ARM
# Linux with Debian's aarch64-linux-gnu compiler (cross/CMakeLists.txt, a
# build of its own like the FMU's platforms), and its pytest suite run under
# qemu-user by Debian's arm64 Python and numpy, unpacked into a sysroot in
# this build tree (cross/sysroot.cmake; scripts/setup.sh lets apt fetch
# arm64 packages).
include(ExternalProject)

find_program(ZENTOR_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(ZENTOR_ARM64_DIR ${CMAKE_CURRENT_BINARY_DIR}/aarch64)
set(ZENTOR_ARM64_SYSROOT ${ZENTOR_ARM64_DIR}/sysroot)
set(ZENTOR_ARM64_STAGE ${ZENTOR_ARM64_DIR}/stage)
set(ZENTOR_ARM64_PYTHON_VERSION ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})

add_custom_command(
  OUTPUT ${ZENTOR_ARM64_DIR}/sysroot.stamp
  COMMAND ${CMAKE_COMMAND} -DSYSROOT=${ZENTOR_ARM64_SYSROOT} -DSTAMP=${ZENTOR_ARM64_DIR}/sysroot.stamp
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cross/sysroot.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cross/sysroot.cmake
  COMMENT "Debian's arm64 Python and numpy, unpacked into ${ZENTOR_ARM64_SYSROOT}"
  VERBATIM)
add_custom_target(zentor_python_arm64_sysroot DEPENDS ${ZENTOR_ARM64_DIR}/sysroot.stamp)

execute_process(COMMAND ${Python_EXECUTABLE} -c "import pybind11; print(pybind11.get_include())"
                OUTPUT_VARIABLE zentor_pybind11_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
ExternalProject_Add(zentor_python_aarch64
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/cross
  PREFIX ${ZENTOR_ARM64_DIR}/stamps
  BINARY_DIR ${ZENTOR_ARM64_DIR}/build
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/aarch64-linux.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DZENTOR_FMU_SOURCE_LISTS=${ZENTOR_FMU_SOURCE_LISTS}
    -DZENTOR_ARM64_SYSROOT=${ZENTOR_ARM64_SYSROOT}
    -DZENTOR_PYTHON_VERSION=${ZENTOR_ARM64_PYTHON_VERSION}
    -DZENTOR_PYTHON_VERSION_NODOT=${Python_VERSION_MAJOR}${Python_VERSION_MINOR}
    -DZENTOR_PYBIND11_INCLUDE=${zentor_pybind11_include}
    -DZENTOR_PYTHON_STAGE=${ZENTOR_ARM64_STAGE}
    -DZENTOR_VERSION=${PROJECT_VERSION}
  BUILD_ALWAYS TRUE
  USES_TERMINAL_CONFIGURE TRUE
  USES_TERMINAL_BUILD TRUE
  INSTALL_COMMAND ""
  DEPENDS zentor_python_arm64_sysroot)

if(ZENTOR_BUILD_TESTS)
  # pytest is pure Python: the arm64 interpreter takes it from this
  # machine's packages, reached through a link (qemu-user would look for
  # /usr/lib/python3/dist-packages in the sysroot first). The sysroot's own
  # packages (numpy) come before it. The tests that compare with the x86-64
  # plug-in and libPalvex (loaded with ctypes) are skipped here, and so is
  # the one that forks a process with threads, which qemu-user cannot run.
  execute_process(COMMAND ${Python_EXECUTABLE} -c "import os, pytest; print(os.path.dirname(os.path.dirname(pytest.__file__)))"
                  OUTPUT_VARIABLE zentor_pytest_packages OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(zentor_pytest_packages)
    file(MAKE_DIRECTORY ${ZENTOR_ARM64_DIR})
    file(CREATE_LINK ${zentor_pytest_packages} ${ZENTOR_ARM64_DIR}/host-packages SYMBOLIC)
  endif()
  set(tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_test(NAME python_aarch64
           COMMAND ${ZENTOR_QEMU_AARCH64} -L ${ZENTOR_ARM64_SYSROOT}
                   ${ZENTOR_ARM64_SYSROOT}/usr/bin/python${ZENTOR_ARM64_PYTHON_VERSION}
                   -m pytest -q -p no:cacheprovider
                   ${tests}/test_frame_step.py ${tests}/test_bulk.py ${tests}/test_routines.py
                   ${tests}/test_errors.py)
  set_tests_properties(python_aarch64 PROPERTIES
    ENVIRONMENT "PYTHONPATH=${ZENTOR_ARM64_STAGE}:${ZENTOR_ARM64_SYSROOT}/usr/lib/python3/dist-packages:${ZENTOR_ARM64_DIR}/host-packages;PYTHONDONTWRITEBYTECODE=1;ZENTOR_UNDER_QEMU_USER=1"
    TIMEOUT 1200 LABELS python)
endif()
