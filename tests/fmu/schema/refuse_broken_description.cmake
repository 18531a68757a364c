# Makes one broken description from a model description (a case of
# broken_descriptions.cmake) and checks that xmllint refuses it against the
# schema, for the reason the case names.
#
#   cmake -DXMLLINT=<xmllint> -DSCHEMA=<xsd> -DDESCRIPTION=<modelDescription.xml>
#         -DCASE=<name> -DWORK=<directory> -P refuse_broken_description.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/broken_descriptions.cmake)

foreach(variable XMLLINT SCHEMA DESCRIPTION CASE WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not given")
  endif()
endforeach()
if(NOT CASE IN_LIST broken_description_cases)
  message(FATAL_ERROR "no broken description named '${CASE}'")
endif()

# The broken description, which must differ from the one it is made from:
# a replacement that matches nothing would test the original.
function(write_broken_description path)
  file(READ ${DESCRIPTION} original)
  string(REGEX REPLACE "${broken_${CASE}_match}" "${broken_${CASE}_replace}" broken "${original}")
  if(broken STREQUAL original)
    message(FATAL_ERROR "'${broken_${CASE}_match}' does not occur in ${DESCRIPTION}")
  endif()
  file(WRITE ${path} "${broken}")
endfunction()

set(broken_file ${WORK}/${CASE}.xml)
file(MAKE_DIRECTORY ${WORK})
write_broken_description(${broken_file})
execute_process(COMMAND ${XMLLINT} --noout --schema ${SCHEMA} ${broken_file}
  RESULT_VARIABLE result ERROR_VARIABLE report OUTPUT_VARIABLE output)
string(APPEND report "${output}")

# xmllint exits with 3 when a document does not validate; other failures
# (a schema that does not compile, a document that does not parse) are no
# refusal by the schema.
if(NOT result EQUAL 3 OR NOT report MATCHES "fails to validate")
  message(FATAL_ERROR "${CASE}: xmllint did not refuse the description (exit ${result}):\n${report}")
endif()
string(FIND "${report}" "${broken_${CASE}_reason}" reason_at)
if(reason_at EQUAL -1)
  message(FATAL_ERROR "${CASE}: refused, but not for '${broken_${CASE}_reason}':\n${report}")
endif()
message(STATUS "${CASE}: refused for '${broken_${CASE}_reason}'")
