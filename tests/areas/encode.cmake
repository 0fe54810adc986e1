# SPDX-License-Identifier: MIT
# Encoding: tables, bit output and framing, row scan, row encoders, saver;
# round trips through our loader, and libtiff as the peer decoder and Group 4
# encoder.
set(FAXCODEC_ENCODE_TESTS
  encode_tables_test.cpp
  fax_encoder_test.cpp
  row_scan_test.cpp
  row_encoder_test.cpp
  saver_test.cpp
  encode_roundtrip_test.cpp
  encode_gs_test.cpp)
if(FAXCODEC_WITH_LIBTIFF)
  list(APPEND FAXCODEC_ENCODE_TESTS encode_libtiff_test.cpp)
endif()
fax_add_test(encode_test ${FAXCODEC_ENCODE_TESTS})
if(FAXCODEC_WITH_LIBTIFF)
  target_link_libraries(encode_test PRIVATE faxtest_tiff)
endif()
