# SPDX-License-Identifier: MIT
fax_add_test(kernel_test kernel_test.cpp)
fax_add_test(line_representation_test run_row_test.cpp packed_row_test.cpp)
fax_add_test(decoder_state_test fax_decoder_test.cpp)
add_executable(c_header_test c_header_test.c)
target_link_libraries(c_header_test PRIVATE faxcodec faxkernel)
target_compile_definitions(c_header_test PRIVATE
  FAXCODEC_PROJECT_VERSION="${PROJECT_VERSION}"
  FAXCODEC_PROJECT_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  FAXCODEC_PROJECT_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  FAXCODEC_PROJECT_VERSION_PATCH=${PROJECT_VERSION_PATCH})
add_test(NAME c_header_test COMMAND c_header_test)
