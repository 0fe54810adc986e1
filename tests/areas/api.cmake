# The plain C API: every input and output form, the sample page, failures,
# the caller's allocator and concurrent use; and fax.h compiled as C, linked
# against the shared library.
fax_add_test(api_test api_test.cpp api_cpp_test.cpp)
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
