# Compiles a file that includes IrModel.h (and one that includes
# IrModelHooks.h) under each standard older than C++17: each must fail, and
# its first error must be the header's "requires C++17"; under C++17 it
# compiles.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(includes -I${SOURCE_DIR}/Y8_320X256/IrModel -I${VERSION_INCLUDE_DIR})

foreach(header IrModel.h IrModelHooks.h)
  file(WRITE ${WORK_DIR}/uses_${header}.cpp "#include \"${header}\"\nint main() { return 0; }\n")
  foreach(standard c++11 c++14 c++17)
    execute_process(
      COMMAND ${CXX} -std=${standard} ${includes} -fsyntax-only ${WORK_DIR}/uses_${header}.cpp
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(standard STREQUAL "c++17")
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${header} under -std=${standard} fails:\n${err}")
      endif()
      continue()
    endif()
    if(rc EQUAL 0)
      message(FATAL_ERROR "${header} under -std=${standard} compiles")
    endif()
    string(REGEX MATCH "error: [^\n]*" first_error "${err}")
    if(NOT first_error MATCHES "requires C\\+\\+17")
      message(FATAL_ERROR "${header} under -std=${standard}: the first error is not the header's own:\n${first_error}\n\n${err}")
    endif()
  endforeach()
endforeach()
