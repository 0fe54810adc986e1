// SPDX-License-Identifier: MIT
// PDF input: the CCITT-coded images of a PDF (image XObjects whose filter is
// CCITTFaxDecode, on the pages and in the forms they use), with their
// DecodeParms, read with libqpdf.
#ifndef FAXCODEC_TOOLS_PDF_READER_H
#define FAXCODEC_TOOLS_PDF_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"
#include "pdf_writer.h"

namespace fax::cli {

struct PdfFaxImage {
  int page = 0;        // 1 = the first
  int object = 0;      // object number of the image stream; 0 for an inline image
  int generation = 0;
  int32_t width = 0;   // the image's /Width and /Height
  int32_t height = 0;
  CcittParams params;  // DecodeParms, with their defaults where absent
  bool inverted = false;       // /Decode [1 0]
  bool image_mask = false;     // /ImageMask true
  std::vector<uint8_t> bytes;  // the coded stream, most significant bit first
  std::string problem;         // why it cannot be decoded, or ""
  // The page's MediaBox in points, and whether the image is the only one
  // the page draws (then its resolution is its size over the page's).
  double page_width = 0, page_height = 0;
  bool alone_on_page = false;

  // FAX_G3_1D, FAX_G3_2D or FAX_G4 from K.
  int Format() const;
  // True when the code's black shows as white.
  bool BlackIsZero() const { return params.black_is_1 != inverted; }
};

// True when the file starts (within its first kilobyte) with a PDF header.
bool IsPdfFile(const std::string& path);
// The same for a file's first `size` bytes already read (its first
// kilobyte, or all of a shorter file). (libqpdf's sources are C++17: no
// std::span in this header.)
bool HasPdfHeader(const uint8_t* head, std::size_t size);
inline constexpr std::size_t kPdfHeaderWindow = 1024;

// Every CCITT image, page by page; an image used on several pages is listed
// once, on the first. Fails only when the file is no readable PDF.
Outcome ReadPdfFaxImages(const std::string& path, std::vector<PdfFaxImage>& images);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PDF_READER_H
