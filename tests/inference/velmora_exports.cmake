# Checks the built library's dynamic interface: exactly the thirteen sr_
# functions are defined and exported, and the SONAME is libvelmora.so.1.
# Usage: cmake -DLIBRARY=<path to libvelmora.so> -P velmora_exports.cmake
set(_expected
  sr_get_execution_provider sr_get_input_count sr_get_input_info sr_get_model_description
  sr_get_model_name sr_get_model_version sr_get_output_count sr_get_output_info sr_get_version
  sr_run sr_session_create sr_session_create_from_buffer sr_session_destroy)

execute_process(COMMAND nm -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE _nm RESULT_VARIABLE _rc ERROR_VARIABLE _nm_err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${_nm_err}")
endif()
string(REPLACE "\n" ";" _lines "${_nm}")
set(_found "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    list(APPEND _found "${CMAKE_MATCH_2}")
    if(NOT CMAKE_MATCH_1 STREQUAL "T")
      message(FATAL_ERROR "not a function in the text section: ${_line}")
    endif()
  endif()
endforeach()
list(SORT _found)
list(SORT _expected)
if(NOT _found STREQUAL _expected)
  message(FATAL_ERROR "exported symbols differ\n expected: ${_expected}\n found:    ${_found}")
endif()

execute_process(COMMAND readelf -d "${LIBRARY}" OUTPUT_VARIABLE _dyn RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _dyn MATCHES "Library soname: \\[libvelmora\\.so\\.1\\]")
  message(FATAL_ERROR "SONAME of ${LIBRARY} is not libvelmora.so.1")
endif()
message(STATUS "libvelmora exports exactly the 13 sr_ functions, SONAME libvelmora.so.1")
