# Writes the sources/ directory of ZentorCamera.fmu and its
# buildDescription.xml (an FMI 3.0 source FMU) from the FMU's source lists.
#
#   cmake -DLISTS=fmu_sources.cmake -DSTAGE=DIR -DCOMPILER=c++ -DSTAMP=FILE -P FmuSources.cmake
#
# Each file is copied with its path relative to the include directory that
# holds it, so that sources/ is the one include directory every include
# needs (importers such as FMPy add sources/ and read no <IncludeDirectory>);
# two files landing on one path stop the build. The headers copied are those
# the compiler finds the sources include, and the floating-point guard of
# every processor family (only one of them is reached on this build's
# processor).
# STAMP.d lists every file copied, for the build to know when to run again.
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
include(${LISTS})

set(sources ${ZENTOR_PORTABLE_SOURCES} ${ZENTOR_FMU_SOURCES})
set(flags -std=c++17)
foreach(dir IN LISTS ZENTOR_INCLUDE_DIRS)
  list(APPEND flags -I${dir})
endforeach()
foreach(def IN LISTS ZENTOR_DEFINITIONS)
  list(APPEND flags -D${def})
endforeach()

set(files ${sources})
foreach(src IN LISTS sources)
  execute_process(COMMAND ${COMPILER} ${flags} -MM -MT x ${src}
                  OUTPUT_VARIABLE deps RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "cannot list the headers of ${src}: ${why}")
  endif()
  string(REGEX REPLACE "^x:" "" deps "${deps}")
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX MATCHALL "[^ \t\r\n]+" deps "${deps}")
  foreach(dep IN LISTS deps)
    cmake_path(ABSOLUTE_PATH dep NORMALIZE)
    list(APPEND files ${dep})
    if(dep MATCHES "/core/arch/arch\\.hpp$")
      cmake_path(GET dep PARENT_PATH arch_dir)
      file(GLOB guards ${arch_dir}/*/fp_env_*.hpp)
      list(APPEND files ${guards})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)

# The path of `file` inside sources/: relative to the deepest include
# directory of the project that holds it.
function(path_in_sources file out)
  set(best "")
  foreach(dir IN LISTS ZENTOR_INCLUDE_DIRS)
    # The project's sources, and the headers its build writes (the version).
    cmake_path(IS_PREFIX ZENTOR_PROJECT_DIR ${dir} NORMALIZE in_sources)
    cmake_path(IS_PREFIX ZENTOR_PROJECT_BINARY_DIR ${dir} NORMALIZE in_build)
    set(in_project FALSE)
    if(in_sources OR in_build)
      set(in_project TRUE)
    endif()
    cmake_path(IS_PREFIX dir ${file} NORMALIZE holds)
    string(LENGTH "${dir}" length)
    string(LENGTH "${best}" best_length)
    if(in_project AND holds AND length GREATER best_length)
      set(best ${dir})
    endif()
  endforeach()
  if(best STREQUAL "")
    message(FATAL_ERROR "${file} lies in none of the project's include directories")
  endif()
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${best} OUTPUT_VARIABLE rel)
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

set(out ${STAGE}/sources)
file(REMOVE_RECURSE ${out})
set(copied)
foreach(f IN LISTS files)
  path_in_sources(${f} rel)
  if(rel IN_LIST copied)
    message(FATAL_ERROR "two files would be sources/${rel}")
  endif()
  list(APPEND copied ${rel})
  cmake_path(GET rel PARENT_PATH rel_dir)
  file(COPY ${f} DESTINATION ${out}/${rel_dir})
endforeach()

function(xml_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Options every build of these sources should have: each product, quotient
# and sum rounded on its own (no contraction into fused multiply-add, which
# GCC does by default on processors that have it), never -ffast-math; the FMI
# functions are the only visible names; the code uses neither exceptions nor
# RTTI. The sources give the same bits without them (or refuse to build or
# to instantiate), and hide their own names.
set(options "-ffp-contract=off -fno-fast-math -fvisibility=hidden -fno-exceptions -fno-rtti")
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fmiBuildDescription fmiVersion=\"3.0\">\n")
string(APPEND xml "  <BuildConfiguration modelIdentifier=\"ZentorCamera\" description=\"The camera on any platform with a C++17 compiler (GCC or Clang options): the portable paths\">\n")
string(APPEND xml "    <SourceFileSet language=\"C++17\" compilerOptions=\"${options}\">\n")
foreach(src IN LISTS sources)
  path_in_sources(${src} rel)
  string(APPEND xml "      <SourceFile name=\"${rel}\"/>\n")
endforeach()
foreach(def IN LISTS ZENTOR_DEFINITIONS)
  if(def MATCHES "^([^=]+)=(.*)$")
    xml_escape("${CMAKE_MATCH_2}" value)
    string(APPEND xml "      <PreprocessorDefinition name=\"${CMAKE_MATCH_1}\" value=\"${value}\"/>\n")
  else()
    string(APPEND xml "      <PreprocessorDefinition name=\"${def}\"/>\n")
  endif()
endforeach()
string(APPEND xml "      <IncludeDirectory name=\".\"/>\n")
string(APPEND xml "    </SourceFileSet>\n")
string(APPEND xml "    <Library name=\"m\" external=\"true\" description=\"the C math library (expf)\"/>\n")
# A C++ compiler links its runtime by default; a C driver (gcc, clang) does
# not, and a build with exceptions on (an importer that drops the options
# above) needs its exception handling support.
string(APPEND xml "    <Library name=\"stdc++\" external=\"true\" description=\"the C++ runtime (exception handling support when the sources are compiled with exceptions on)\"/>\n")
string(APPEND xml "  </BuildConfiguration>\n</fmiBuildDescription>\n")
file(WRITE ${out}/buildDescription.xml "${xml}")

string(REPLACE ";" " " deps_line "${files}")
file(WRITE ${STAMP}.d "${STAMP}: ${deps_line}\n")
file(WRITE ${STAMP} "")
