# SPDX-License-Identifier: MIT
# The command-line tool end to end: the built binary on the bundled samples
# and generated pages, its outputs read back by libpng and libtiff, TIFF
# inputs made by libtiff's tiffcp.
if(TARGET faxcodec_cli AND FAXCODEC_WITH_LIBTIFF)
  find_package(PNG REQUIRED)
  find_program(FAXCODEC_TIFFCP tiffcp)
  if(NOT FAXCODEC_TIFFCP)
    message(WARNING "tiffcp not found (Debian: libtiff-tools): the CLI's TIFF input tests will be skipped")
    set(FAXCODEC_TIFFCP "")
  endif()
  # netpbm (pnmtojpeg, jpegtopnm, ppmtopgm, pamditherbw) makes and reads
  # back the pictures of the picture-input tests.
  find_program(FAXCODEC_PNMTOJPEG pnmtojpeg)
  set(FAXCODEC_NETPBM_DIR "")
  if(FAXCODEC_PNMTOJPEG)
    get_filename_component(FAXCODEC_NETPBM_DIR "${FAXCODEC_PNMTOJPEG}" DIRECTORY)
  else()
    message(WARNING "netpbm not found (Debian: netpbm): the CLI's JPEG and dithering tests will be skipped")
  endif()
  fax_add_test(cli_test cli_test.cpp cli_io_test.cpp cli_test_support.cpp)
  target_link_libraries(cli_test PRIVATE PNG::PNG TIFF::TIFF faxtest_tiff util)
  target_compile_definitions(cli_test PRIVATE
    FAXCODEC_CLI="$<TARGET_FILE:faxcodec_cli>"
    FAXCODEC_TIFFCP="${FAXCODEC_TIFFCP}"
    FAXCODEC_NETPBM_DIR="${FAXCODEC_NETPBM_DIR}"
    FAXCODEC_VERSION="${PROJECT_VERSION}")
  add_dependencies(cli_test faxcodec_cli faxcodec_man)
  find_program(FAXCODEC_GROFF groff)
  target_compile_definitions(cli_test PRIVATE FAXCODEC_GROFF="${FAXCODEC_GROFF}")

  # Multi-page documents, PDF and convert: checked and rendered by qpdf,
  # poppler and MuPDF; PDFs made by tiff2pdf, img2pdf and Ghostscript.
  foreach(tool qpdf pdftoppm pdfinfo mutool tiff2pdf img2pdf gs)
    string(TOUPPER ${tool} var)
    find_program(FAXCODEC_${var} ${tool})
    if(NOT FAXCODEC_${var})
      message(WARNING "${tool} not found (scripts/install-deps.sh installs it): tests that need it are skipped")
      set(FAXCODEC_${var} "")
    endif()
  endforeach()
  fax_add_test(cli_document_test cli_document_test.cpp cli_test_support.cpp)
  target_link_libraries(cli_document_test PRIVATE PNG::PNG TIFF::TIFF faxtest_tiff util)
  target_compile_definitions(cli_document_test PRIVATE
    FAXCODEC_CLI="$<TARGET_FILE:faxcodec_cli>"
    FAXCODEC_TIFFCP="${FAXCODEC_TIFFCP}"
    FAXCODEC_QPDF="${FAXCODEC_QPDF}"
    FAXCODEC_PDFTOPPM="${FAXCODEC_PDFTOPPM}"
    FAXCODEC_PDFINFO="${FAXCODEC_PDFINFO}"
    FAXCODEC_MUTOOL="${FAXCODEC_MUTOOL}"
    FAXCODEC_TIFF2PDF="${FAXCODEC_TIFF2PDF}"
    FAXCODEC_IMG2PDF="${FAXCODEC_IMG2PDF}"
    FAXCODEC_GS="${FAXCODEC_GS}"
    FAXCODEC_VERSION="${PROJECT_VERSION}")
  add_dependencies(cli_document_test faxcodec_cli)
endif()
