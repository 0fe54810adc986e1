// SPDX-License-Identifier: MIT
// The PDF reader and writer live in a small library of their own
// (faxcodec-pdf.so, linked with libqpdf), which the tool opens the first
// time a PDF is read or written: most runs touch no PDF and so never load
// libqpdf and the TLS stack it brings. The library is built from this tree
// with the tool and hands over one table of entries; both sides check that
// they were built together.
#ifndef FAXCODEC_TOOLS_PDF_LIBRARY_H
#define FAXCODEC_TOOLS_PDF_LIBRARY_H

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"
#include "pdf_reader.h"
#include "pdf_writer.h"

namespace fax::cli {

struct PdfLibraryEntries {
  // The sizes of the records that cross, and the tool's version: a library
  // from another build is refused rather than called.
  uint32_t entries_size;
  uint32_t image_size;
  uint32_t page_size;
  const char* version;
  Outcome (*read_images)(const std::string& path, std::vector<PdfFaxImage>& images);
  Outcome (*write_pages)(const std::string& path, const std::vector<CcittTiffPage>& pages);
};

// The entry the library exports, found by name with dlsym.
inline constexpr const char kPdfLibraryEntry[] = "faxcodec_pdf_entries";
// The library's file name.
inline constexpr const char kPdfLibraryName[] = "faxcodec-pdf.so";

// Opens the library now, on the calling thread, so that a PDF written later
// does not wait for it (a worker does this while the pages are decoded).
void OpenPdfLibrary();

// The entries this build expects, for the library to fill in and the tool
// to compare with.
inline PdfLibraryEntries ExpectedPdfEntries(const char* version) {
  return {sizeof(PdfLibraryEntries), sizeof(PdfFaxImage), sizeof(CcittTiffPage), version, nullptr, nullptr};
}

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PDF_LIBRARY_H
