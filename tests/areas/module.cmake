# SPDX-License-Identifier: MIT
# Module boundary: the filter entries by file name through our kernel, and the
# tile loader on tiled and multi-strip pages (our own, the corpus's and, with
# libtiff, tiled and striped TIFFs written by libtiff's tiffcp).
fax_add_test(module_test
  filter_entries_test.cpp
  tile_loader_test.cpp)

if(FAXCODEC_WITH_LIBTIFF)
  find_program(FAXCODEC_TIFFCP tiffcp REQUIRED)
  fax_add_test(module_tiff_peer_test tiled_tiff_peer_test.cpp)
  target_link_libraries(module_tiff_peer_test PRIVATE TIFF::TIFF)
  target_compile_definitions(module_tiff_peer_test PRIVATE FAXCODEC_TIFFCP="${FAXCODEC_TIFFCP}")
endif()
