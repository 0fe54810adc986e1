# SPDX-License-Identifier: MIT
# The version lives in two places a reader may look: project() above and
# include/faxcodec/version.h, which C and C++ code sees. Configuring fails
# when they differ, so a release cannot ship a header that names another
# version than its package and pkg-config files.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/faxcodec/version.h faxcodec_version_lines
     REGEX "^#define FAXCODEC_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(faxcodec_header_version "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define FAXCODEC_VERSION_${part} ([0-9]+)" match "${faxcodec_version_lines}")
  if(NOT match)
    message(FATAL_ERROR "include/faxcodec/version.h does not define FAXCODEC_VERSION_${part}")
  endif()
  list(APPEND faxcodec_header_version ${CMAKE_MATCH_1})
endforeach()
list(JOIN faxcodec_header_version "." faxcodec_header_version)
string(REGEX MATCH "#define FAXCODEC_VERSION_STRING \"([^\"]*)\"" match "${faxcodec_version_lines}")
set(faxcodec_header_string "${CMAKE_MATCH_1}")
if(NOT faxcodec_header_version VERSION_EQUAL PROJECT_VERSION
   OR NOT faxcodec_header_string STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/faxcodec/version.h says ${faxcodec_header_version} "
                      "(string \"${faxcodec_header_string}\"), project() says ${PROJECT_VERSION}: "
                      "change both together")
endif()
unset(faxcodec_version_lines)
unset(faxcodec_header_version)
unset(faxcodec_header_string)
