# SPDX-License-Identifier: MIT
# Decoding: tables, row decoders, strip loader, hostile input, and the
# differential tests against libtiff and the shared corpus.
set(FAXCODEC_DECODE_TESTS
  decode_tables_test.cpp
  decode_rows_test.cpp
  decode_loader_test.cpp
  decode_hostile_test.cpp
  decode_corpus_test.cpp
  pixel_rows_test.cpp)
if(FAXCODEC_WITH_LIBTIFF)
  list(APPEND FAXCODEC_DECODE_TESTS decode_libtiff_test.cpp)
endif()
fax_add_test(decode_test ${FAXCODEC_DECODE_TESTS})
if(FAXCODEC_WITH_LIBTIFF)
  target_link_libraries(decode_test PRIVATE faxtest_tiff)
endif()
