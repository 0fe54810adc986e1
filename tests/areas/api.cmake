# SPDX-License-Identifier: MIT
# The plain C API: every input and output form, the sample page, failures,
# the caller's allocator and concurrent use; and fax.h compiled as C, linked
# against the shared library.
fax_add_test(api_test api_test.cpp api_cpp_test.cpp api_forms_test.cpp api_buffer_test.cpp)
add_executable(api_c_test api_c_test.c)
if(TARGET faxcodec_shared)
  target_link_libraries(api_c_test PRIVATE faxcodec_shared)
else()
  target_link_libraries(api_c_test PRIVATE faxcodec faxkernel)
endif()
target_include_directories(api_c_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
add_test(NAME api_c_test COMMAND api_c_test)
# A sanitizer build's shared library needs the sanitizers' C++ runtime,
# which the C driver does not link.
if(FAXCODEC_SANITIZE)
  set_target_properties(api_c_test PROPERTIES LINKER_LANGUAGE CXX)
endif()
fax_add_test(api_probe_test api_probe_test.cpp)
if(TARGET faxcodec_shared)
  add_test(NAME shared_library_exports COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:faxcodec_shared> -DNM=${CMAKE_NM}
           -DOBJDUMP=${CMAKE_OBJDUMP} -DSONAME=libfaxcodec.so.${PROJECT_VERSION_MAJOR}
           -DHEADER=${PROJECT_SOURCE_DIR}/include/faxcodec/fax.h -P ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.cmake)
endif()
# fax.hpp from C++17 stops at its own message, not inside <span>; from
# C++20 it compiles (the api_test sources include it).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/fax_hpp_cxx17.cpp CONTENT "#include <faxcodec/fax.hpp>\n")
  add_test(NAME fax_hpp_needs_cxx20
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only -I${PROJECT_SOURCE_DIR}/include
                   ${CMAKE_CURRENT_BINARY_DIR}/fax_hpp_cxx17.cpp)
  set_tests_properties(fax_hpp_needs_cxx20 PROPERTIES
                       PASS_REGULAR_EXPRESSION "fax\\.hpp needs C\\+\\+20"
                       FAIL_REGULAR_EXPRESSION "error: [^\n]*span")
endif()
