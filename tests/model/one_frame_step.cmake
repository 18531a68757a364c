# The camera's frame step is defined once: in the sources of every product
# (the core, the model, the FMU, the Python extension, simhost, the bench),
# exactly one definition of frame_step, in Y8_320X256/IrModel/, and the
# core (Y16_640X512/) defines no function named for a step of the frame.
#
#   cmake -DSOURCE_DIR=<project> -P one_frame_step.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "one_frame_step: SOURCE_DIR is not set")
endif()

file(GLOB_RECURSE sources LIST_DIRECTORIES false
  ${SOURCE_DIR}/Y16_640X512/*.cpp ${SOURCE_DIR}/Y16_640X512/*.hpp
  ${SOURCE_DIR}/Y8_320X256/*.cpp ${SOURCE_DIR}/Y8_320X256/*.hpp
  ${SOURCE_DIR}/python/src/*.cpp ${SOURCE_DIR}/python/src/*.hpp
  ${SOURCE_DIR}/host/*.cpp ${SOURCE_DIR}/host/*.hpp
  ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.hpp)

set(definitions)
set(core_steps)
foreach(source IN LISTS sources)
  file(READ ${source} text)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  # A definition: at the start of a line, a return type and the name, the
  # parameters (over any number of lines), then the opening brace.
  string(REGEX MATCHALL "\n[A-Za-z][^\n;{}()]*[ *&:]frame_step\\([^;{}]*\\)[ \n]*{" found "\n${text}")
  foreach(definition IN LISTS found)
    string(REGEX REPLACE "\\(.*" "(" definition "${definition}")
    string(STRIP "${definition}" definition)
    list(APPEND definitions "${name}: ${definition}")
  endforeach()
  if(name MATCHES "^Y16_640X512/")
    string(REGEX MATCHALL "\n[A-Za-z][^\n;{}()]*[ *&:][a-z_]*step[a-z_]*\\([^;{}]*\\)[ \n]*{" found "\n${text}")
    foreach(definition IN LISTS found)
      string(REGEX REPLACE "\\(.*" "(" definition "${definition}")
      string(STRIP "${definition}" definition)
      list(APPEND core_steps "${name}: ${definition}")
    endforeach()
  endif()
endforeach()

list(LENGTH definitions count)
list(JOIN definitions "\n  " shown)
if(NOT count EQUAL 1 OR NOT shown MATCHES "^Y8_320X256/IrModel/frame_step.cpp: ")
  message(FATAL_ERROR "one definition of frame_step expected, in Y8_320X256/IrModel/frame_step.cpp; found ${count}:\n  ${shown}")
endif()
if(core_steps)
  list(JOIN core_steps "\n  " shown)
  message(FATAL_ERROR "the core defines a step of the frame:\n  ${shown}")
endif()
message(STATUS "one frame step: ${shown}")
