# `make demo` as a dry run (make -n): every build it runs names the target
# simhost, so a first demo on a fresh machine builds simhost and its plug-in
# and no test suite.
execute_process(COMMAND ${MAKE_PROGRAM} -n -C ${SOURCE_DIR} demo
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make -n demo failed (${rc}):\n${out}\n${err}")
endif()
string(REGEX MATCHALL "cmake --build[^\n]*" builds "${out}")
if(NOT builds)
  message(FATAL_ERROR "make demo builds nothing:\n${out}")
endif()
foreach(build IN LISTS builds)
  if(NOT build MATCHES "--target simhost( |$)")
    message(FATAL_ERROR "make demo runs a build of more than simhost: ${build}\n${out}")
  endif()
endforeach()
if(NOT out MATCHES "scripts/demo.sh")
  message(FATAL_ERROR "make demo does not run scripts/demo.sh:\n${out}")
endif()
message(STATUS "make demo builds: ${builds}")
