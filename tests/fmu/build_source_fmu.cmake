# Builds the camera FMU from its sources as an importer does, knowing nothing
# but the archive: unpacks it, reads sources/buildDescription.xml and
# compiles the source files it lists with a plain C++17 compiler, the
# description's compiler options, preprocessor definitions, include
# directories and libraries, into one shared library; then runs CHECK with
# that library's path appended (the frame comparison).
#
#   cmake -DARCHIVE=ZentorCamera.fmu -DWORK=DIR -DCOMPILER=g++ -DEXTENSION=.so
#         ["-DLINK=-shared;-fPIC"] "-DCHECK=program;args..." -P build_source_fmu.cmake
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
set(args -std=c++17 -O2 ${LINK} ${options})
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
set(libraries)
string(REGEX MATCHALL "<Library[^>]*>" elements "${xml}")
foreach(e IN LISTS elements)
  attribute("${e}" name lib)
  list(APPEND libraries -l${lib})
endforeach()

set(binary ${WORK}/${model}${EXTENSION})
execute_process(COMMAND ${COMPILER} ${args} ${files} -o ${binary} ${libraries} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the sources do not build: ${COMPILER} ${args} ${files} -o ${binary} ${libraries}")
endif()
message(STATUS "built ${binary} from ${count} source files")
execute_process(COMMAND ${CHECK} ${binary} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the source build's frames differ (${failed})")
endif()
