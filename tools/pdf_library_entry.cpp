// SPDX-License-Identifier: MIT
// The one exported symbol of faxcodec-pdf.so: its table of entries.
#include "pdf_library.h"

namespace {

const fax::cli::PdfLibraryEntries kEntries = [] {
  fax::cli::PdfLibraryEntries e = fax::cli::ExpectedPdfEntries(FAXCODEC_VERSION);
  e.read_images = fax::cli::ReadPdfFaxImages;
  e.write_pages = fax::cli::WriteCcittPdf;
  return e;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) const fax::cli::PdfLibraryEntries* faxcodec_pdf_entries() {
  return &kEntries;
}
