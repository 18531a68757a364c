# Builds the camera FMU from its sources as an importer does, knowing nothing
# but the archive: unpacks it, reads sources/buildDescription.xml and
# compiles the source files it lists with a plain C++ compiler in the
# description's language into one shared library; then runs CHECK with that
# library's path appended (the frame comparison).
#
#   cmake -DARCHIVE=ZentorCamera.fmu -DWORK=DIR -DCOMPILER=g++ -DEXTENSION=.so
#         ["-DLINK=-shared;-fPIC"] ["-DFLAGS=LISTED|-O2;..."] [-DLIBRARIES=LISTED]
#         ["-DEXPECT_ERROR=text"] ["-DLOAD_CHECK=program;args..."]
#         ["-DCHECK=program;args..."] -P build_source_fmu.cmake
#
# Without FLAGS, or with FLAGS LISTED, the importer follows the description: its compiler options,
# preprocessor definitions, include directories and libraries, at -O2. With
# FLAGS it is an importer that reads only the source files (FMPy's compile):
# FLAGS, the sources/ directory as the one include directory, and nothing
# else, or with LIBRARIES LISTED the description's libraries as well. With
# EXPECT_ERROR the build must fail with a message holding that text, and
# nothing runs. LOAD_CHECK, then CHECK, run with the binary's path appended;
# each must succeed.
#
# LINK holds what the importer's platform needs to make a shared library
# (the default: -shared -fPIC, for ELF platforms).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
file(ARCHIVE_EXTRACT INPUT ${ARCHIVE} DESTINATION ${WORK}/unpacked)
set(sources ${WORK}/unpacked/sources)
file(READ ${sources}/buildDescription.xml xml)

# One attribute of an element's text.
function(attribute element name out)
  if(element MATCHES "[ \t\r\n]${name}=\"([^\"]*)\"")
    set(value "${CMAKE_MATCH_1}")
    string(REPLACE "&quot;" "\"" value "${value}")
    string(REPLACE "&lt;" "<" value "${value}")
    string(REPLACE "&gt;" ">" value "${value}")
    string(REPLACE "&amp;" "&" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The start tag of the one <tag> element of the description.
function(the_one tag out)
  string(REGEX MATCHALL "<${tag}[^>]*>" found "${xml}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${tag}, found ${count}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

the_one(BuildConfiguration configurations)
attribute("${configurations}" modelIdentifier model)
the_one(SourceFileSet sets)
attribute("${sets}" language language)
if(NOT language STREQUAL "C++17")
  message(FATAL_ERROR "the sources are ${language}, not C++17")
endif()
attribute("${sets}" compilerOptions options)
separate_arguments(options UNIX_COMMAND "${options}")

if(NOT LINK)
  set(LINK -shared -fPIC)
endif()
set(args -std=c++17 ${LINK})
set(libraries)
if(DEFINED FLAGS AND NOT FLAGS STREQUAL "LISTED")
  list(APPEND args ${FLAGS} -I${sources})
else()
  list(APPEND args -O2 ${options})
  string(REGEX MATCHALL "<IncludeDirectory[^>]*>" elements "${xml}")
  foreach(e IN LISTS elements)
    attribute("${e}" name dir)
    list(APPEND args -I${sources}/${dir})
  endforeach()
  string(REGEX MATCHALL "<PreprocessorDefinition[^>]*>" elements "${xml}")
  foreach(e IN LISTS elements)
    attribute("${e}" name name)
    attribute("${e}" value value)
    if(value STREQUAL "")
      list(APPEND args -D${name})
    else()
      list(APPEND args -D${name}=${value})
    endif()
  endforeach()
  set(LIBRARIES LISTED)
endif()
if(LIBRARIES STREQUAL "LISTED")
  string(REGEX MATCHALL "<Library[^>]*>" elements "${xml}")
  foreach(e IN LISTS elements)
    attribute("${e}" name lib)
    list(APPEND libraries -l${lib})
  endforeach()
endif()
string(REGEX MATCHALL "<SourceFile[ \t\r\n][^>]*>" elements "${xml}")
set(files)
foreach(e IN LISTS elements)
  attribute("${e}" name file)
  list(APPEND files ${sources}/${file})
endforeach()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no source file listed")
endif()

set(binary ${WORK}/${model}${EXTENSION})
if(EXPECT_ERROR)
  execute_process(COMMAND ${COMPILER} ${args} ${files} -o ${binary} ${libraries}
                  RESULT_VARIABLE failed ERROR_VARIABLE why)
  string(FIND "${why}" "${EXPECT_ERROR}" at)
  if(NOT failed OR at EQUAL -1)
    message(FATAL_ERROR "the build with ${FLAGS} was to stop with \"${EXPECT_ERROR}\"; it gave ${failed}:\n${why}")
  endif()
  message(STATUS "the build with ${FLAGS} stops: ${EXPECT_ERROR}")
  return()
endif()
execute_process(COMMAND ${COMPILER} ${args} ${files} -o ${binary} ${libraries} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the sources do not build: ${COMPILER} ${args} ${files} -o ${binary} ${libraries}")
endif()
message(STATUS "built ${binary} from ${count} source files")
if(LOAD_CHECK)
  execute_process(COMMAND ${LOAD_CHECK} ${binary} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the source build does not load as it should (${failed})")
  endif()
endif()
if(CHECK)
  execute_process(COMMAND ${CHECK} ${binary} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the source build's frames differ (${failed})")
  endif()
endif()
