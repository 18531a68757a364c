# A sysroot of Debian's arm64 Python, numpy and their libraries, unpacked
# from their packages (apt-get download, dpkg-deb -x) into SYSROOT, not
# installed: what the aarch64 build of the extension compiles against
# (Python's headers) and what its tests run on under qemu-user. The
# packages are those of the machine's Debian release, so the interpreter
# and numpy are the versions the x86-64 tests use. Needs the arm64
# architecture in apt's lists (scripts/setup.sh adds it). Does nothing when
# STAMP exists.
#
# cmake -DSYSROOT=... -DSTAMP=... -P sysroot.cmake
foreach(var SYSROOT STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "sysroot: ${var} is not set")
  endif()
endforeach()
if(EXISTS ${STAMP})
  return()
endif()

execute_process(COMMAND /usr/bin/python3 -c "import sys; print(f'{sys.version_info[0]}.{sys.version_info[1]}')"
                OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(packages
  python${python_version}-minimal libpython${python_version}-minimal libpython${python_version}-stdlib
  libpython${python_version}-dev python3-numpy
  # What they load at run time.
  libc6 libgcc-s1 libstdc++6 libexpat1 zlib1g libffi8 libbz2-1.0 liblzma5 libuuid1 libcrypt1 libssl3
  libblas3 liblapack3 libgfortran5)
list(TRANSFORM packages APPEND :arm64)

set(downloads ${SYSROOT}.packages)
file(REMOVE_RECURSE ${SYSROOT} ${downloads})
file(MAKE_DIRECTORY ${downloads})
execute_process(COMMAND apt-get download ${packages} WORKING_DIRECTORY ${downloads}
                RESULT_VARIABLE rc ERROR_VARIABLE error OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sysroot: apt-get download of Debian's arm64 packages failed (is the arm64 architecture "
                      "in apt's lists? bash scripts/setup.sh adds it):\n${error}")
endif()
file(GLOB debs ${downloads}/*.deb)
foreach(deb IN LISTS debs)
  execute_process(COMMAND dpkg-deb -x ${deb} ${SYSROOT} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE_RECURSE ${downloads})
# The links Debian's alternatives would make for numpy's BLAS and LAPACK.
foreach(library blas lapack)
  file(CREATE_LINK ${library}/lib${library}.so.3 ${SYSROOT}/usr/lib/aarch64-linux-gnu/lib${library}.so.3 SYMBOLIC)
endforeach()
file(WRITE ${STAMP} "${packages}\n")
