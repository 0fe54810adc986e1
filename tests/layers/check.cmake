# SPDX-License-Identifier: MIT
# The layers test (cmake -P; tests/areas/layers.cmake sets it up). Builds the
# probe targets in the build tree: the public probes must compile; every
# internal probe must stop at its #include with "not found" for that header.
# An internal probe that compiles its include reaches its #error instead, and
# any other outcome (a probe not built, another error) fails the test too.
#
# Variables (-D): BINARY_DIR CONFIG PUBLIC_TARGETS INTERNAL_TARGETS
# INTERNAL_PROBES (source=header pairs) KEEP_GOING (the build tool's flags).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --config ${CONFIG} --target ${PUBLIC_TARGETS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the public headers do not compile from every place (${PUBLIC_TARGETS}):\n${out}\n${err}")
endif()
message(STATUS "public headers compile from: ${PUBLIC_TARGETS}")

execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --config ${CONFIG} --target ${INTERNAL_TARGETS} -- ${KEEP_GOING}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(log "${out}\n${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the internal probes built (${INTERNAL_TARGETS}); they must not:\n${log}")
endif()

set(faults "")
foreach(probe IN LISTS INTERNAL_PROBES)
  string(REPLACE "=" ";" pair "${probe}")
  list(GET pair 0 source)
  list(GET pair 1 header)
  string(REPLACE "." "\\." source_re "${source}")
  string(REPLACE "." "\\." header_re "${header}")
  # gcc: "x.cpp:2:10: fatal error: core/a.h: No such file or directory"
  # clang: "x.cpp:2:10: fatal error: 'core/a.h' file not found"
  if(log MATCHES "${source_re}:[0-9]+:[0-9]+: fatal error: '?${header_re}'?(: No such file or directory| file not found)")
    message(STATUS "${source}: ${header} not found, as it must be")
  elseif(log MATCHES "${source_re}:[0-9]+:[0-9]+: error: [^\n]*${header_re} is reachable")
    string(APPEND faults "  ${source}: ${header} was found: a codec folder is on this place's include path\n")
  else()
    string(APPEND faults "  ${source}: no verdict on ${header} in the build's output\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "layers broken:\n${faults}\nbuild output:\n${log}")
endif()
