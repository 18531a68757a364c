# Makes one description from a model description (a case of
# description_cases.cmake) and checks it against the schema with xmllint: a
# refused case must fail to validate, for the reason the case names; an
# accepted case must validate.
#
#   cmake -DXMLLINT=<xmllint> -DSCHEMA=<xsd> -DDESCRIPTION=<modelDescription.xml>
#         -DCASE=<name> -DWORK=<directory> -P check_description_case.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/description_cases.cmake)

foreach(variable XMLLINT SCHEMA DESCRIPTION CASE WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not given")
  endif()
endforeach()
if(CASE IN_LIST refused_description_cases)
  set(refused TRUE)
elseif(CASE IN_LIST accepted_description_cases)
  set(refused FALSE)
else()
  message(FATAL_ERROR "no description case named '${CASE}'")
endif()

# The case's description, which must differ from the one it is made from: a
# replacement that matches nothing would check the original.
function(write_case_description path)
  file(READ ${DESCRIPTION} original)
  string(REGEX REPLACE "${case_${CASE}_match}" "${case_${CASE}_replace}" changed "${original}")
  if(changed STREQUAL original)
    message(FATAL_ERROR "'${case_${CASE}_match}' does not occur in ${DESCRIPTION}")
  endif()
  file(WRITE ${path} "${changed}")
endfunction()

set(case_file ${WORK}/${CASE}.xml)
file(MAKE_DIRECTORY ${WORK})
write_case_description(${case_file})
execute_process(COMMAND ${XMLLINT} --noout --schema ${SCHEMA} ${case_file}
  RESULT_VARIABLE result ERROR_VARIABLE report OUTPUT_VARIABLE output)
string(APPEND report "${output}")

if(NOT refused)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CASE}: a valid description is refused (exit ${result}):\n${report}")
  endif()
  message(STATUS "${CASE}: validates")
  return()
endif()
# xmllint exits with 3 when a document does not validate; other failures
# (a schema that does not compile, a document that does not parse) are no
# refusal by the schema.
if(NOT result EQUAL 3 OR NOT report MATCHES "fails to validate")
  message(FATAL_ERROR "${CASE}: xmllint did not refuse the description (exit ${result}):\n${report}")
endif()
string(FIND "${report}" "${case_${CASE}_reason}" reason_at)
if(reason_at EQUAL -1)
  message(FATAL_ERROR "${CASE}: refused, but not for '${case_${CASE}_reason}':\n${report}")
endif()
message(STATUS "${CASE}: refused for '${case_${CASE}_reason}'")
